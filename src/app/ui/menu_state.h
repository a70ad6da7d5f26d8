#pragma once
// Pop-up menus inside the application's windows: the rows (`MenuItem`) and the one-menu-at-a-time state
// machine (`MenuState`). A menu opens, then closes over 100 ms: while closing it is still drawn but its
// rows no longer act, and the id of a menu that its own dismissal closed is remembered ("just closed")
// so that the click on its trigger which took the focus away does not open it again at once.
//
// Main thread only. The clock is injected so the closing period can be tested.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QFont>
#include <QPointF>
#include <QRectF>

class QColor;
class QPainter;

namespace kestrova {

struct MenuItem {
  enum class Kind : std::uint8_t { Item, Separator, Label };
  Kind kind = Kind::Item;
  std::string label;
  std::optional<std::string> icon;  // icon name
  std::function<void()> action;     // none: the row does nothing
  bool disabled = false;
  bool trailing_check = false;   // a check after the label
  std::optional<bool> trailing_switch;  // an on/off switch at the row's end, showing this state
  std::optional<bool> checked;   // leading check mark
  std::optional<bool> selected;  // leading radio dot (a checked row shows only the check)
  // A picture of the choice before the label (a line's thickness, a colour square), `sample_width` wide
  // and 16 px high, drawn in the row's text colour unless it picks its own.
  std::function<void(QPainter&, const QRectF&, const QColor& ink)> sample;
  float sample_width = 16;
  std::optional<QFont> font;  // the label's own font; none: the menu's
  // Not empty: the row opens these rows as a child menu beside it instead of acting.
  std::vector<MenuItem> submenu;

  [[nodiscard]] static MenuItem item(std::string label, std::function<void()> action = {});
  [[nodiscard]] static MenuItem submenu_item(std::string label, std::vector<MenuItem> rows);
  [[nodiscard]] static MenuItem separator();
  [[nodiscard]] static MenuItem header(std::string text);
};

// Which leading mark a row shows: a 14 px check, an 8 px dot, or nothing.
enum class MenuMark : std::uint8_t { None, Check, Dot };
[[nodiscard]] MenuMark menu_item_mark(const MenuItem& item);

struct MenuOptions {
  std::optional<float> min_width, max_width, max_height;
  std::optional<std::string> id;  // the trigger element's id; none: placed at `position`
  QPointF position;               // the anchor corner, logical pixels
  std::optional<QPointF> offset;
  bool compact = false;
  bool neutral = false;
  std::uint8_t placement = 0;  // 0 and 1 open downwards, 2 and 3 upwards
};

// The recording control's device menus.
[[nodiscard]] MenuOptions menu_placement_options(std::string id);

class MenuState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kClosingPeriod{100};

  struct OpenMenu {
    MenuOptions options;
    std::vector<MenuItem> items;
    std::uint64_t counter = 0;                                           // `open_count` at opening
    std::optional<std::chrono::steady_clock::time_point> close_instant;  // set: closing
  };

  explicit MenuState(Clock now = std::chrono::steady_clock::now);

  // Called after every change, so the owning view redraws.
  std::function<void()> on_change;

  // Opens a menu, replacing any open or closing one.
  void open(MenuOptions options, std::vector<MenuItem> items);
  // Closes the menu this trigger shows, else opens it; nothing when this very menu just closed itself.
  void toggle(MenuOptions options, std::vector<MenuItem> items);
  // Starts closing the open menu (and forgets "just closed").
  void close();
  // The menu's own dismissal (focus lost, Escape): remembers its id as "just closed", starts closing.
  void dismiss();
  // A row chosen: runs its action unless the menu is closing, the row is disabled, a separator or a label.
  // True when an action ran.
  bool confirm(std::size_t row);
  // A row of a child menu: `path` holds the row in each menu from the top one down. The same rules; a row
  // that opens a child menu does not act.
  bool confirm_path(std::span<const std::size_t> path);

  [[nodiscard]] bool is_open();
  [[nodiscard]] bool is_visible();
  [[nodiscard]] bool is_open_with_id(const std::string& id);
  // The open or closing menu, after dropping one whose closing period is over.
  [[nodiscard]] const OpenMenu* current();
  // Drops a menu whose closing period is over.
  void finish_exit();
  // Forgets "just closed" when no menu is open.
  void clear_just_closed();
  [[nodiscard]] const std::optional<std::string>& just_closed() const { return just_closed_; }
  [[nodiscard]] std::uint64_t open_count() const { return open_count_; }
  // The injected clock's time.
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return now_(); }

 private:
  void changed();

  Clock now_;
  std::uint64_t open_count_ = 0;
  std::optional<std::string> just_closed_;
  std::optional<OpenMenu> open_;
};

}  // namespace kestrova
