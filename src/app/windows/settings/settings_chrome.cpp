// The window's chrome: the sidebar with its search field and page list, a page's view and the search results.
#include "app/windows/settings/settings_window_internal.h"

#include <fmt/format.h>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/settings/settings_search.h"
#include "app/ui/primitives.h"
#include "app/ui/title_bar.h"

namespace kestrova::settings_detail {

// Creates the window's frame: the two captions, both search fields, the navigation and body_,
// which is not filled here. It must run before search_text() and build_page_view(), as they read
// the fields created here.
void SettingsWindow::build_chrome() {
  const ThemePalette p = current_theme_palette();
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Sidebar: caption letters, search, the pages, About at the foot.
  sidebar_ = new QWidget(this);
  sidebar_->setObjectName("settings-sidebar");
  sidebar_->setFixedWidth(kSidebarWidth);
  sidebar_->setAutoFillBackground(true);
  auto* side = new QVBoxLayout(sidebar_);
  side->setContentsMargins(0, 0, 0, 8);
  side->setSpacing(0);
  auto* caption = sidebar_caption_ = new TitleBar("settings-title-drag", p[kSecondary], sidebar_);
  // The drag area is found by the name handed to TitleBar; if there is none, the letters are left
  // out. A widget holds one layout, so this relies on the area having none of its own.
  if (auto* drag = caption->findChild<QWidget*>("settings-title-drag")) {
    auto* row = new QHBoxLayout(drag);
    row->setContentsMargins(16, 0, 0, 0);
    QLabel* letters = text_label("SETTINGS", 12, p[kMuted], QFont::DemiBold, drag);
    QFont spaced = letters->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.44);
    letters->setFont(spaced);
    // Lets a press on the letters reach the drag area under them.
    letters->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(letters);
    row->addStretch(1);
  }
  // The caption's window buttons belong to the content side.
  if (auto* controls = caption->findChild<QWidget*>("window-controls")) controls->hide();
  side->addWidget(caption);

  side->addWidget(build_search_box());
  add_nav_items(*side);
  root->addWidget(sidebar_);

  // Content: the caption with the window buttons over the scrolling body.
  auto* content = new QWidget(this);
  content->setObjectName("settings-content");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  content_caption_ = new TitleBar("content-title-drag", p[kSidebar], content);
  column->addWidget(content_caption_);
  body_ = scroll_body("settings-content-body", "settings-content-scrollbar", content);
  column->addWidget(body_, 1);
  root->addWidget(content, 1);

  // Made once and kept hidden on the window, then moved into the Shortcuts page by
  // build_page_view(), so that its text can carry over from one build of the page to the next.
  shortcut_search_input_ = new QLineEdit(this);
  shortcut_search_input_->setObjectName("settings-shortcut-search");
  shortcut_search_input_->setPlaceholderText("Search shortcuts");
  shortcut_search_input_->setFixedWidth(256);
  shortcut_search_input_->hide();
  connect(shortcut_search_input_, &QLineEdit::textChanged, this, [this] { rebuild_content(); });
}

// The search field in its shell, with the clear button; typing filters, clearing brings the page back.
QWidget* SettingsWindow::build_search_box() {
  auto* search_box = new QWidget(sidebar_);
  auto* search_pad = new QVBoxLayout(search_box);
  search_pad->setContentsMargins(8, 0, 8, 8);
  search_shell_ = new QWidget(search_box);
  search_shell_->setObjectName("settings-search-shell");
  search_shell_->setFixedHeight(32);
  // A plain QWidget paints a style sheet background only with this attribute.
  search_shell_->setAttribute(Qt::WA_StyledBackground);
  auto* shell_row = new QHBoxLayout(search_shell_);
  shell_row->setContentsMargins(8, 0, 6, 0);
  shell_row->setSpacing(6);
  auto* glass = new IconWithPadding("search", 16, 0, std::nullopt, LabelSide::After, search_shell_);
  shell_row->addWidget(glass);
  search_input_ = new QLineEdit(search_shell_);
  search_input_->setObjectName("settings-search");
  search_input_->setPlaceholderText("Search settings");
  search_input_->setFont(sized_font(13));
  shell_row->addWidget(search_input_, 1);
  search_clear_ =
      new IconOnlyButton("settings-search-clear", "x", 14, 20, "Clear settings search", search_shell_);
  search_clear_->hide();
  shell_row->addWidget(search_clear_);
  search_pad->addWidget(search_shell_);
  connect(search_input_, &QLineEdit::textChanged, this, [this](const QString& text) {
    search_clear_->setVisible(!text.isEmpty());
    // With a results view standing, another keystroke only filters it. Without one, or with an
    // emptied field, the body is rebuilt.
    if (!text.isEmpty() && search_.view) {
      filter_search_results();
    } else {
      rebuild_content();
    }
  });
  // clear() emits textChanged, so the handler above hides this button and rebuilds; nothing more
  // is needed here.
  connect(search_clear_, &QAbstractButton::clicked, this, [this] { search_input_->clear(); });
  // The shell's fill follows the field's focus.
  search_input_->installEventFilter(this);
  return search_box;
}

// The pages in the sidebar, About apart at its foot.
void SettingsWindow::add_nav_items(QVBoxLayout& side) {
  auto* nav = new QWidget(sidebar_);
  nav->setObjectName("settings-nav");
  auto* nav_column = new QVBoxLayout(nav);
  nav_column->setContentsMargins(8, 0, 8, 0);
  nav_column->setSpacing(2);
  // About is held back from the loop to go below the stretch. It ends up last in nav_items_, and
  // with no About among the visible pages there is no footer.
  std::optional<SettingsPage> about;
  for (SettingsPage page : visible_settings_pages()) {
    if (page == SettingsPage::About) {
      about = page;
      continue;
    }
    auto* item = new NavItem(page, nav);
    connect(item, &QAbstractButton::clicked, this, [this, page] { set_page(page); });
    nav_column->addWidget(item);
    nav_items_.push_back(item);
  }
  nav_column->addStretch(1);
  side.addWidget(nav, 1);
  if (about) {
    auto* footer = new QWidget(sidebar_);
    auto* foot = new QVBoxLayout(footer);
    foot->setContentsMargins(8, 16, 8, 0);
    auto* item = new NavItem(*about, footer);
    connect(item, &QAbstractButton::clicked, this, [this] { set_page(SettingsPage::About); });
    foot->addWidget(item);
    nav_items_.push_back(item);
    side.addWidget(footer);
  }
}

std::string SettingsWindow::search_text() const {
  return search_input_->text().toStdString();
}

// Builds the page named by page_ in two steps: it collects pointers to the page's visible rows
// from the registry, then cuts them into groups. The result has no parent, so the caller must take
// it over.
QWidget* SettingsWindow::build_page_view() {
  const ThemePalette p = current_theme_palette();
  auto* view = new QWidget();
  view->setObjectName(qs(fmt::format("settings-page-{}", settings_page_slug(page_))));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, 0, 16);
  header->addWidget(text_label(qs(page_title(page_)), 18, p[kText], QFont::DemiBold));
  header->addStretch(1);
  const bool shortcuts = page_ == SettingsPage::Shortcuts;
  if (shortcuts) {
    // The field now belongs to this view and would be deleted with it, so it has to be given
    // another parent before the view is destroyed.
    shortcut_search_input_->setParent(view);
    shortcut_search_input_->show();
    header->addWidget(shortcut_search_input_);
  }
  column->addLayout(header);

  const std::string shortcut_query = shortcut_search_input_->text().toStdString();
  std::vector<const SettingDescriptor*> rows;
  for (const SettingDescriptor& row : registry_) {
    if (row.page != static_cast<std::uint8_t>(page_)) continue;
    if (!setting_visible(row.visible_when, row.capability, settings_copy_)) continue;
    if (shortcuts && !setting_matches_query(row, shortcut_query)) continue;
    rows.push_back(&row);
  }
  // The message appears only for a query that matched nothing; a Shortcuts page without rows and
  // without a query shows no message.
  if (shortcuts && rows.empty() && !shortcut_query.empty()) {
    QLabel* none =
        text_label(qs(fmt::format("No shortcuts found for \"{}\"", shortcut_query)), 13, p[kMuted]);
    none->setObjectName("settings-shortcuts-empty");
    none->setContentsMargins(0, 48, 0, 48);
    column->addWidget(none);
  }
  auto* groups = new QVBoxLayout();
  groups->setSpacing(shortcuts ? 16 : 24);
  // Groups are runs of neighbouring rows with an equal section: sections A, A, B, A give [0,2),
  // [2,3) and [3,4), so A appears twice unless the registry keeps its rows together. `end` moves
  // at least one step past i, since row i equals itself.
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t end = i;
    while (end < rows.size() && rows[end]->section == rows[i]->section) ++end;
    // Only the Shortcuts page names its sections; on the others the gap of 24 alone sets them
    // apart.
    QLabel* heading = shortcuts ? text_label(qs(rows[i]->section), 12, p[kMuted], QFont::Medium) : nullptr;
    groups->addWidget(row_group(heading, std::span(rows).subspan(i, end - i), shortcuts ? 4 : 16, shortcuts));
    i = end;
  }
  column->addLayout(groups);
  column->addStretch(1);
  return view;
}

// The heading, when given, takes index 0 of the column. filter_search_results() counts on that and
// on the QVBoxLayout made here, and build_search_results() passes no rows because they are
// inserted later.
QWidget* SettingsWindow::row_group(QWidget* heading, std::span<const SettingDescriptor* const> rows, int gap,
                                   bool compact) {
  auto* group = new QWidget();
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(gap);
  if (heading != nullptr) column->addWidget(heading);
  for (const SettingDescriptor* row : rows) column->addWidget(render_page_body(*row, compact));
  return group;
}

// The results keep the rows they have built: a keystroke hides and shows them, and builds only a row that
// matches for the first time.
QWidget* SettingsWindow::build_search_results() {
  const ThemePalette p = current_theme_palette();
  auto* view = new QWidget();
  view->setObjectName("settings-search-results");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // A fresh SearchView forgets the groups and rows of an earlier view, so rows are built anew
  // rather than found as widgets of the old one.
  search_ = SearchView{};
  search_.view = view;
  search_.empty = text_label("", 14, p[kMuted]);
  search_.empty->setObjectName("settings-search-empty");
  search_.empty->setAlignment(Qt::AlignCenter);
  search_.empty->setContentsMargins(0, 64, 0, 64);
  column->addWidget(search_.empty);

  search_.results = new QWidget(view);
  auto* results = new QVBoxLayout(search_.results);
  results->setContentsMargins(0, 0, 0, 0);
  results->setSpacing(0);
  QLabel* heading = text_label("Search results", 18, p[kText], QFont::DemiBold);
  heading->setContentsMargins(0, 0, 0, 8);
  results->addWidget(heading);
  search_.count = text_label("", 12, p[kMuted]);
  search_.count->setObjectName("settings-search-count");
  search_.count->setContentsMargins(0, 0, 0, 24);
  results->addWidget(search_.count);
  auto* groups = new QVBoxLayout();
  groups->setSpacing(28);
  // Each visible page gets its group up front, heading only, which fixes the order of the pages in
  // the results.
  for (SettingsPage page : visible_settings_pages()) {
    auto* title = new QWidget();
    auto* heading_row = new QHBoxLayout(title);
    heading_row->setContentsMargins(0, 0, 0, 0);
    heading_row->setSpacing(8);
    heading_row->addWidget(new IconWithPadding(page_icon(page), 16, 0, std::nullopt, LabelSide::After));
    heading_row->addWidget(text_label(qs(page_title(page)).toUpper(), 12, p[kMuted], QFont::DemiBold));
    heading_row->addStretch(1);
    QWidget* group = row_group(title, {}, 16, false);
    group->setObjectName(qs(fmt::format("settings-search-group-{}", settings_page_slug(page))));
    search_.groups.emplace_back(page, group);
    groups->addWidget(group);
  }
  results->addLayout(groups);
  column->addWidget(search_.results);
  column->addStretch(1);
  // Runs last because it writes to the labels, groups and results set up above.
  filter_search_results();
  return view;
}

// Walks the registry once for each group, builds the rows that match for the first time, and shows
// or hides those already built. Visibility is tested anew each time, so a row whose condition no
// longer holds disappears.
void SettingsWindow::filter_search_results() {
  const std::string query = search_text();
  std::size_t found = 0;
  for (const auto& [page, group] : search_.groups) {
    auto* layout = static_cast<QVBoxLayout*>(group->layout());
    int position = 1;  // after the heading
    bool any = false;
    for (const SettingDescriptor& row : registry_) {
      if (row.page != static_cast<std::uint8_t>(page)) continue;
      const bool match = setting_visible(row.visible_when, row.capability, settings_copy_) &&
                         setting_matches_query(row, query);
      auto built = search_.rows.find(&row);
      if (match && built == search_.rows.end()) {
        QWidget* element = render_page_body(row, false);
        // Hidden rows keep their index in the layout, so `position` counts built rows, shown or
        // not. If A and C are built and B now matches, A has moved the position from 1 to 2, and B
        // goes in at 2, before C: registry order is kept.
        layout->insertWidget(position, element);
        // The key is the row's address in registry_, so the registry must not move its elements
        // while this view is in use.
        built = search_.rows.emplace(&row, element).first;
      }
      if (built != search_.rows.end()) {
        built->second->setVisible(match);
        ++position;
      }
      if (match) ++found;
      any = any || match;
    }
    group->setVisible(any);
  }
  search_.empty->setText(qs(fmt::format("No settings found for \"{}\"", query)));
  search_.empty->setVisible(found == 0);
  // The empty message and the results exclude each other; with 0 found the count text is still set
  // but hidden with its parent.
  search_.results->setVisible(found != 0);
  search_.count->setText(found == 1 ? QString("1 result") : qs(fmt::format("{} results", found)));
}

}  // namespace kestrova::settings_detail
