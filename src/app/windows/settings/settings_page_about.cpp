// The About page: the version, the links and the update section.
#include "app/windows/settings/settings_window_internal.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/theme/elements.h"
#include "app/ui/primitives.h"
#include "app/update/update_check.h"

namespace kestrova::settings_detail {

namespace {

// A box of one colour with rounded corners.
class RoundedFill : public QWidget {
 public:
  RoundedFill(QColor color, double radius, QWidget* parent)
      : QWidget(parent), color_(color), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    // Taken at paint time so that it follows the height: a radius of -1 on the 8 px bar gives
    // corners of 4.
    const double r = radius_ < 0 ? height() / 2.0 : radius_;
    painter.drawRoundedRect(QRectF(rect()), r, r);
  }

 private:
  QColor color_;
  double radius_;  // negative: fully rounded
};

// The download's bar: 8 px high on the track colour, its fill covering `fraction` of the width.
class ProgressBar : public RoundedFill {
 public:
  // The fraction is fixed for the bar's life and expected between 0 and 1, which
  // download_progress() ensures; new progress is shown by building a new bar.
  ProgressBar(double fraction, const ThemePalette& p, QWidget* parent)
      : RoundedFill(p[kTrack], -1, parent), fraction_(fraction) {
    setObjectName("about-update-progress");
    setFixedHeight(8);
    fill_ = new RoundedFill(p[kAccent], -1, this);
    fill_->setObjectName("about-update-progress-fill");
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The fill is not in a layout, so it is placed here on each resize: 200 px at 0.375 gives 75,
    // and 201 px at 0.5 rounds 100.5 up to 101.
    fill_->setGeometry(0, 0, static_cast<int>(std::lround(width() * fraction_)), height());
  }

 private:
  double fraction_;
  QWidget* fill_;
};

// A link of the About page: an icon at 14 px and the label, muted until hovered; a click opens it.
class LinkRow : public QAbstractButton {
 public:
  LinkRow(std::string_view id, std::string_view icon_name, QString label, QWidget* parent)
      : QAbstractButton(parent), icon_(kestrova::icon(icon_name, 14)) {
    setObjectName(qs(id));
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFont(sized_font(13));
    // Measured after setFont(), since font() must already be the one the label is drawn with.
    setFixedHeight(QFontMetrics(font()).height() + 8);
  }
  [[nodiscard]] QSize sizeHint() const override {
    // 14 px of icon and a 12 px gap make the 26 at which paintEvent() starts the text; change them
    // together.
    return {14 + 12 + QFontMetrics(font()).horizontalAdvance(text()), height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = underMouse() ? palette[kText] : palette[kMuted];
    paint_icon(painter, QRectF(0, (height() - 14) / 2.0, 14, 14), icon_, ink);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(26, 0, width() - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  Icon icon_;
};

// The about page's fixed addresses: the repository is the one updates come from.
std::string repository_page() {
  return fmt::format("https://github.com/{}/{}", kOwner, kRepository);
}
constexpr std::string_view kMakerWebsite = "https://vandrelle.com";
constexpr std::string_view kUpstreamRepository = "https://github.com/Vandrelle/Quobe";

// The app's icon (a tile when it is missing) beside its name and version.
QLayout* about_header(const ThemePalette& p, QWidget* view) {
  auto* header = new QHBoxLayout();
  header->setSpacing(16);
  const QPixmap app_icon = app_icon_image(3);
  // Both branches make a 64 px square, so the name beside it does not move. In the tile, margins
  // of 16 leave exactly 32 for the icon.
  if (!app_icon.isNull()) {
    auto* image = new QLabel(view);
    image->setObjectName("about-app-icon");
    image->setPixmap(app_icon);
    image->setFixedSize(64, 64);
    header->addWidget(image);
  } else {
    auto* box = new RoundedFill(p[kAccent], 3, view);
    box->setObjectName("about-app-icon");
    box->setFixedSize(64, 64);
    auto* inner = new QHBoxLayout(box);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->addWidget(new IconWithPadding("aperture", 32, 0, std::nullopt, LabelSide::After, box));
    header->addWidget(box);
  }
  auto* names = new QVBoxLayout();
  names->setSpacing(2);
  names->addWidget(text_label("Kestrova", 24, p[kText], QFont::Bold, view));
  QLabel* version =
      text_label(qs(fmt::format("Version {}", kRunningVersion)), 13, p[kMuted], QFont::Normal, view);
  version->setObjectName("about-version");
  names->addWidget(version);
  header->addLayout(names);
  header->addStretch(1);
  return header;
}

// The download's bar with its percentage under it.
QLayout* download_progress(double fraction, const ThemePalette& p, QWidget* section) {
  // NaN is caught first because clamp() would hand it through and lround() has no defined result
  // for it. Otherwise 1.2 becomes 1, -0.1 becomes 0, and 0.456 is shown below as 46%.
  const double progress = std::isnan(fraction) ? 0.0 : std::clamp<double>(fraction, 0, 1);
  auto* bar_block = new QVBoxLayout();
  bar_block->setSpacing(4);
  bar_block->addWidget(new ProgressBar(progress, p, section));
  QLabel* percent =
      text_label(qs(fmt::format("{}%", std::lround(progress * 100))), 12, p[kMuted], QFont::Normal, section);
  percent->setObjectName("about-update-percent");
  percent->setAlignment(Qt::AlignRight);
  bar_block->addWidget(percent);
  return bar_block;
}

}  // namespace

// Puts the page together from top to bottom: header, description, update section, links, footer
// and legal part. The view has no parent and is a snapshot: a change of the update status shows
// only once the page is built again.
QWidget* SettingsWindow::build_about_page() {
  const ThemePalette p = current_theme_palette();
  auto* view = new QWidget();
  view->setObjectName("settings-page-about");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto spacer = [&] { column->addSpacing(16); };

  column->addLayout(about_header(p, view));

  QLabel* description = text_label(
      "Capture, annotate, record, edit, and share from one focused workspace on macOS and Windows.", 13,
      p[kMuted], QFont::Normal, view);
  description->setWordWrap(true);
  description->setContentsMargins(0, 12, 0, 0);
  column->addWidget(description);
  spacer();
  column->addWidget(about_update_section());
  spacer();

  // The paths carry the running version after a v, so they point at the files of this build and
  // need a tag or branch of that name in the repository. The legal buttons reuse the same three
  // strings.
  const std::string source = fmt::format("{}/tree/v{}", repository_page(), kRunningVersion);
  const std::string license = fmt::format("{}/blob/v{}/LICENSE", repository_page(), kRunningVersion);
  const std::string notices =
      fmt::format("{}/blob/v{}/THIRD_PARTY_NOTICES.md", repository_page(), kRunningVersion);
  struct Link {
    std::string_view id, label, icon;
    std::string url;
  };
  const Link links[] = {
      {"about-vandrelle", "Vandrelle website", "globe", std::string(kMakerWebsite)},
      {"about-kestrova", "Kestrova website", "globe", fmt::format("{}/kestrova", kMakerWebsite)},
      {"about-source", "This version's source", "code-2", source},
      {"about-upstream", "Original Quobe project", "code-2", std::string(kUpstreamRepository)},
  };
  for (const Link& link : links) {
    auto* row = new LinkRow(link.id, link.icon, qs(link.label), view);
    // The address is copied into the handler, as the array is gone by the time of a click.
    connect(row, &QAbstractButton::clicked, this, [this, url = link.url] { open_link(url); });
    // Left alignment keeps the row at its size hint, so hover and click cover the icon and label
    // and not the whole width.
    column->addWidget(row, 0, Qt::AlignLeft);
  }

  auto* footer = new QHBoxLayout();
  footer->setContentsMargins(0, 4, 0, 4);
  footer->setSpacing(12);
  footer->addWidget(new IconWithPadding("heart", 14, 0, std::nullopt, LabelSide::After, view));
  footer->addWidget(
      text_label("Made for people who capture, explain, and share", 13, p[kMuted], QFont::Normal, view));
  footer->addStretch(1);
  column->addLayout(footer);
  spacer();

  add_about_legal(*column, view, source, license, notices);
  column->addStretch(1);
  return view;
}

// Shows one status at a time: it picks a row of the table for the icon, the text and the Check
// button, then the parts that only some statuses have are added below. Without an updater a
// default status is used, which holds the variant's first alternative and so takes the first row.
QWidget* SettingsWindow::about_update_section() {
  const ThemePalette p = current_theme_palette();
  const UpdateStatus status = context_.updates ? context_.updates->status() : UpdateStatus{};
  struct Look {
    std::string_view text, icon;
    std::optional<QColor> color;  // none: the text colour
    bool check;
  };
  static constexpr std::string_view kSpinner = "";
  // Looked up by the variant's index(), so the rows must follow the order of its alternatives.
  // Index 2, for instance, gives the up-to-date text with a green check circle. The table cannot
  // be static, as one colour comes from the current palette.
  const std::array<Look, 8> looks = {{
      {"Check for updates", "refresh-cw", std::nullopt, true},
      {"Checking for updates...", kSpinner, std::nullopt, false},
      {"You are up to date", "check-circle", QColor("#22c55e"), true},
      {"Update available", "download", std::nullopt, false},
      {"Downloading update...", kSpinner, std::nullopt, false},
      {"Update ready to install", "check-circle", std::nullopt, false},
      {"Update check failed", "alert-circle", QColor("#ef4444"), true},
      {"Automatic updates are not available for this installation", "alert-circle", p[kMuted], false},
  }};
  const Look& look = looks[status.index()];

  auto* section = new QWidget();
  section->setObjectName("about-update");
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* status_row = new QHBoxLayout();
  status_row->setSpacing(8);
  if (look.icon.empty()) {
    status_row->addWidget(loader("about-update-spinner", 16, section));
  } else {
    auto* glyph = new QLabel(section);
    glyph->setObjectName("about-update-icon");
    glyph->setPixmap(tinted_icon(look.icon, 16, look.color.value_or(p[kText])).pixmap(16, 16));
    status_row->addWidget(glyph);
  }
  QLabel* text = text_label(qs(look.text), 14, p[kText], QFont::Normal, section);
  text->setObjectName("about-update-status");
  status_row->addWidget(text);
  status_row->addStretch(1);
  // Rows 0, 2 and 6 have the button. check_for_updates() tests the status again, since it may have
  // changed after this was drawn.
  if (look.check) {
    auto* check = new QPushButton("Check", section);
    check->setObjectName("about-check-updates");
    check->setIcon(tinted_icon("refresh-cw", 16, p[kText]));
    check->setCursor(Qt::PointingHandCursor);
    connect(check, &QPushButton::clicked, this, [this] { check_for_updates(); });
    status_row->addWidget(check);
  }
  column->addLayout(status_row);

  if (const auto* downloading = std::get_if<update_status::Downloading>(&status))
    column->addLayout(download_progress(downloading->progress, p, section));

  // Available keeps its version inside `update` and Ready keeps it directly; copying both into the
  // same two optionals lets them share one card. Other statuses leave them empty and get no card.
  std::optional<std::string> version;
  std::optional<std::string> notes;
  if (const auto* available = std::get_if<update_status::Available>(&status)) {
    version = available->update.version;
    notes = available->update.notes;
  } else if (const auto* ready = std::get_if<update_status::Ready>(&status)) {
    version = ready->version;
    notes = ready->notes;
  }
  if (version) column->addWidget(update_card(*version, notes, section));
  // `run` is a pointer to a member of ShellServices, so a single handler serves both download and
  // install. It is captured by value because the click comes after this function has returned.
  auto action = [&](std::string_view id, const char* label, auto run) {
    auto* button = new QPushButton(label, section);
    button->setObjectName(qs(id));
    button->setIcon(tinted_icon("download", 16, p[kText]));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, run] {
      AppContext& c = context_;
      // A service may be unset, and then the click only refreshes the page.
      if (c.services.*run) (c.services.*run)(c);
      update_status_changed();
    });
    auto* line = new QHBoxLayout();
    line->addWidget(button);
    line->addStretch(1);
    column->addLayout(line);
  };
  if (std::holds_alternative<update_status::Available>(status))
    action("about-download-update", "Download Update", &ShellServices::download_update);
  if (std::holds_alternative<update_status::Ready>(status))
    action("about-install-update", "Install Update", &ShellServices::install_update);
  if (const auto* failed = std::get_if<update_status::Failed>(&status)) {
    QLabel* message = text_label(qs(failed->message), 12, QColor("#ef4444"), QFont::Normal, section);
    message->setObjectName("about-update-error");
    message->setWordWrap(true);
    column->addWidget(message);
  }
  return section;
}

// The legal notices and the buttons to the source, the license and the third-party notices.
void SettingsWindow::add_about_legal(QVBoxLayout& column, QWidget* view, const std::string& source,
                                     const std::string& license, const std::string& notices) {
  // Appends to the caller's column instead of returning a widget, so the notices take the column's
  // own spacing; `view` is only the parent of the widgets.
  const ThemePalette p = current_theme_palette();
  for (std::string_view line :
       {"Copyright © Vandrelle and the Kestrova contributors.",
        "Kestrova is distributed under the terms of its license.",
        "It is provided as is, without warranty of any kind, as far as the law allows.",
        "It includes third-party components under their own licenses, listed in the notices."}) {
    QLabel* notice = text_label(qs(line), 12, p[kMuted], QFont::Normal, view);
    notice->setObjectName("about-legal");
    notice->setWordWrap(true);
    column.addWidget(notice);
  }

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 12, 0, 0);
  buttons->setSpacing(8);
  struct Action {
    std::string_view id, label, icon;
    std::string url;
  };
  const Action actions[] = {{"about-source-button", "This Version's Source", "code-2", source},
                            {"about-license-button", "License", "", license},
                            {"about-notices-button", "Third-party Notices", "", notices}};
  for (const Action& action : actions) {
    auto* button = new QPushButton(qs(action.label), view);
    button->setObjectName(qs(action.id));
    if (!action.icon.empty()) button->setIcon(tinted_icon(action.icon, 16, p[kText]));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, url = action.url] { open_link(url); });
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  column.addLayout(buttons);
}

// The card of a version that is available or ready: its number and what is new in it.
QWidget* SettingsWindow::update_card(const std::string& version, const std::optional<std::string>& notes,
                                     QWidget* section) {
  // Serves a version that can be downloaded as well as one ready to install; the caller adds the
  // matching button below.
  const ThemePalette p = current_theme_palette();
  auto* card = new QWidget(section);
  card->setObjectName("about-update-card");
  card->setAttribute(Qt::WA_StyledBackground);
  QColor tint("#22c55e");
  tint.setAlphaF(0.05f);
  // The id selector keeps the border and tint on the card; without it the rule would style the
  // labels inside too. It must match the object name above.
  card->setStyleSheet(
      QString("#about-update-card { background: %1; border: 1px solid %2; border-radius: 2px; }")
          .arg(css(tint), css(p[kBorder])));
  auto* inside = new QVBoxLayout(card);
  inside->setContentsMargins(12, 12, 12, 12);
  inside->setSpacing(8);
  QLabel* title =
      text_label(qs(fmt::format("Version {} is available", version)), 14, p[kText], QFont::Medium, card);
  title->setObjectName("about-update-version");
  inside->addWidget(title);
  // Absent and empty notes are treated alike: neither the heading nor the scroll area is built.
  if (notes && !notes->empty()) {
    auto* block = new QVBoxLayout();
    block->setContentsMargins(0, 8, 0, 0);
    block->setSpacing(4);
    block->addWidget(text_label("What's New:", 12, p[kText], QFont::Medium, card));
    block->addWidget(release_notes_view(*notes, card));
    inside->addLayout(block);
  }
  return card;
}

// The release notes a line a label, scrolled where the reader left them while the window lives.
QWidget* SettingsWindow::release_notes_view(const std::string& notes, QWidget* card) {
  // Splits the text into lines by hand, one wrapped label each, inside an area at most 128 px
  // high.
  const ThemePalette p = current_theme_palette();
  auto* scroller = new QScrollArea(card);
  scroller->setObjectName("about-release-notes");
  scroller->setMaximumHeight(128);
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->viewport()->setAutoFillBackground(false);
  (void)scrollbar("about-release-notes-scrollbar", *scroller);
  auto* lines = new QWidget();
  lines->setAutoFillBackground(false);
  auto* line_column = new QVBoxLayout(lines);
  line_column->setContentsMargins(0, 0, 0, 0);
  line_column->setSpacing(0);
  std::size_t start = 0;
  // With "a\r\nb" the newline is at 2, so the first line is "a" once its \r is dropped; the next
  // runs from 3 to the end at 4, and start becomes 5, which ends the loop. The <= lets empty text
  // and a trailing newline yield one last empty line.
  while (start <= notes.size()) {
    std::size_t end = notes.find('\n', start);
    // npos must be replaced: npos + 1 wraps to 0, and the loop would start over for ever.
    if (end == std::string::npos) end = notes.size();
    std::string line = notes.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    // An empty line keeps its height.
    QLabel* shown =
        text_label(line.empty() ? QString(QChar(0x00A0)) : qs(line), 12, p[kMuted], QFont::Normal, lines);
    shown->setWordWrap(true);
    line_column->addWidget(shown);
    start = end + 1;
  }
  line_column->addStretch(1);
  // The scroll area takes ownership of `lines`, which was made without a parent.
  scroller->setWidget(lines);
  scroller->verticalScrollBar()->setValue(release_notes_scroll_);
  // Connected after setValue(), so restoring does not itself store a value; only later changes do.
  // The position lives in the window because the page is rebuilt when the status changes.
  connect(scroller->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int value) { release_notes_scroll_ = value; });
  return scroller;
}

// Reads the status again because the page shows the one from its last build. A status outside the
// four below lets the check go on.
void SettingsWindow::check_for_updates() {
  const UpdateStatus status = context_.updates ? context_.updates->status() : UpdateStatus{};
  // A click that races a status change is ignored where a check cannot start.
  if (std::holds_alternative<update_status::Checking>(status) ||
      std::holds_alternative<update_status::Downloading>(status) ||
      std::holds_alternative<update_status::Ready>(status) ||
      std::holds_alternative<update_status::Unavailable>(status))
    return;
  if (context_.services.check_for_updates) context_.services.check_for_updates(context_);
  // Called even if no service is set; the page is then rebuilt with the status at hand.
  update_status_changed();
}

void SettingsWindow::open_link(const std::string& url) {
  // Traced before the call, so a click leaves a line even when no opener is set.
  context_.trace.line("settings", fmt::format("open {}", url));
  if (context_.services.open_url) context_.services.open_url(context_, url);
}

void SettingsWindow::update_status_changed() {
  // The status appears on the About page alone. While a search text stands, the page is not
  // rebuilt, and the next build of About reads the status itself, so skipping here loses nothing.
  if (page_ == SettingsPage::About && search_input_->text().isEmpty()) rebuild_content();
}

}  // namespace kestrova::settings_detail
