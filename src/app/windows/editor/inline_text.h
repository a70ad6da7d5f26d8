#pragma once
// The text, caret, selection and input-method composition of the inline text box, and the editing rules
// its keys and pointer apply. Positions are character counts (Unicode scalar values); the input method's
// UTF-16 offsets are converted at its boundary. The text never holds a line break.
//
// Main thread only; a plain value apart from the layout it caches from the last paint.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Carriage returns dropped, line feeds written as spaces.
[[nodiscard]] std::string sanitize_inline_text(std::string_view text);

// The start of the next word (or the end); the start of the word at or before `i` (or 0).
[[nodiscard]] std::size_t next_word_boundary(std::u32string_view text, std::size_t i);
[[nodiscard]] std::size_t previous_word_boundary(std::u32string_view text, std::size_t i);

enum class InlineKey : std::uint8_t { Escape, Enter, Backspace, Delete, Left, Right, Home, End, A, C, X, V };

struct InlineKeyResult {
  bool handled = false;
  bool changed = false;  // the text changed: the owner passes it on
  bool submit = false;
  bool cancel = false;
};

class InlineTextState {
 public:
  // An edit of `text` with the caret at its end.
  explicit InlineTextState(std::string_view text = {});

  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::size_t length() const { return text_.size(); }
  [[nodiscard]] std::size_t cursor() const { return cursor_; }
  [[nodiscard]] std::optional<std::size_t> anchor() const { return anchor_; }
  [[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> marked_range() const { return marked_; }
  [[nodiscard]] std::uint64_t revision() const { return revision_; }
  [[nodiscard]] bool has_selection() const { return anchor_ && *anchor_ != cursor_; }
  bool selecting = false;

  void move_cursor_to(std::size_t i, bool extend);
  void move_to_start(bool extend) { move_cursor_to(0, extend); }
  void move_to_end(bool extend) { move_cursor_to(text_.size(), extend); }
  void select_all();
  [[nodiscard]] std::optional<std::string> selected_text() const;
  bool delete_selection();
  // The run around `i` of word characters (letters, digits, "_") or of the others.
  void select_word_at(std::size_t i);

  // A key with its modifiers; `clipboard_text` reads the clipboard for a paste, `copy` writes it.
  InlineKeyResult handle_key(InlineKey key, bool ctrl, bool shift, bool alt,
                             const std::function<std::optional<std::string>()>& clipboard_text,
                             const std::function<void(const std::string&)>& copy);

  // The layout of the last paint: the x of every caret position (length + 1 of them), in window pixels.
  void set_layout(std::vector<double> caret_x) { caret_x_ = std::move(caret_x); }
  [[nodiscard]] std::optional<std::size_t> index_for_x(double x) const;
  bool drag_select_to(double x);

  // --- the input method, in UTF-16 offsets ---
  [[nodiscard]] std::size_t utf16_length() const;
  [[nodiscard]] std::size_t index_from_utf16(std::size_t offset) const;
  [[nodiscard]] std::size_t utf16_from_index(std::size_t index) const;
  // Replaces the range (else the composition, else the selection, else nothing at the caret) by `text`;
  // with `mark` the inserted text becomes the composition. `selection` is a UTF-16 range inside the
  // inserted text. True when the text changed.
  bool replace_text(std::optional<std::pair<std::size_t, std::size_t>> range, std::string_view text,
                    bool mark, std::optional<std::pair<std::size_t, std::size_t>> selection = std::nullopt);
  void unmark() { marked_.reset(); }

 private:
  void splice(std::size_t from, std::size_t to, std::u32string_view with);

  std::u32string text_;
  std::size_t cursor_ = 0;
  std::optional<std::size_t> anchor_;
  std::optional<std::pair<std::size_t, std::size_t>> marked_;
  std::uint64_t revision_ = 0;
  std::vector<double> caret_x_;
};

}  // namespace kestrova
