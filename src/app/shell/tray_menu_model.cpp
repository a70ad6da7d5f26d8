/*
 * Computes what the tray menu contains, how tall it is and where it goes, without touching a
 * window. The platform's capabilities and the tray state give a list of entries, which becomes
 * menu items bound to the caller's dispatch function. The height estimated from those items is
 * then passed in as the content height for placement. Placement picks a display in physical pixels
 * and does the rest in that display's logical pixels.
 */
#include "app/shell/tray_menu_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/system/platform_capability.h"

namespace kestrova {
namespace {

struct Entry {
  bool separator = false;
  std::string label;
  // A view, so it must point at text that outlives the entry; the rows below pass string literals.
  std::string_view icon;
  bool enabled = true;
  TrayIntent intent = TrayIntent::Quit;
};

Entry row(std::string label, TrayIntent intent, std::string_view icon, bool enabled = true) {
  return Entry{false, std::move(label), icon, enabled, intent};
}
// The intent is filler: build_tray_menu_model handles separators before it reads an intent.
const Entry kSeparator{true, {}, {}, true, TrayIntent::Quit};

// Adds the row (and what follows it) only where the platform offers `capability`.
void add_if(std::vector<Entry>& entries, Capability capability, std::initializer_list<Entry> rows) {
  if (!platform_supports(capability)) return;
  entries.insert(entries.end(), rows.begin(), rows.end());
}

// The order of the inserts is the order on screen. Groups that may be absent carry their separator
// in the same insert, so row and line come and go together.
std::vector<Entry> tray_entries(const TrayMenuState& s) {
  using enum TrayIntent;
  std::vector<Entry> e;
  if (s.recording) e.insert(e.end(), {row("Stop Recording", StopRecording, "square"), kSeparator});
  switch (s.update_status.tag) {
    case TrayUpdateStatus::Tag::Available:
      // Disabled, as is the downloading row: these two inform, and of the update rows just the
      // Ready one can be chosen.
      e.insert(e.end(), {row(fmt::format("Update Available (v{})", s.update_status.version), OpenAbout,
                             "rotate-ccw", false),
                         kSeparator});
      break;
    case TrayUpdateStatus::Tag::Downloading:
      e.insert(e.end(),
               {row(fmt::format("Downloading Update ({}%)...", std::min<int>(s.update_status.percent, 100)),
                    OpenAbout, "rotate-ccw", false),
                kSeparator});
      break;
    case TrayUpdateStatus::Tag::Ready:
      e.insert(e.end(),
               {row(fmt::format("Update Ready (v{})", s.update_status.version), OpenAbout, "rotate-ccw"),
                kSeparator});
      break;
    case TrayUpdateStatus::Tag::None:
      break;
  }
  add_if(e, Capability::AllInOne, {row("All-in-one", AllInOne, "box"), kSeparator});
  add_if(e, Capability::ScreenCapture, {row("Capture Screen", CaptureScreen, "monitor")});
  add_if(e, Capability::AreaCapture, {row("Capture Area", CaptureArea, "scan")});
  add_if(e, Capability::WindowCapture, {row("Capture Window", CaptureWindow, "app-window")});
  add_if(e, Capability::ScrollCapture, {row("Scroll Capture", ScrollCapture, "scroll")});
  add_if(e, Capability::TextRecognition, {row("Capture Text (OCR)", CaptureText, "text-cursor")});
  add_if(e, Capability::QrCodeScan, {row("Scan QR Code", ScanQrCode, "qr-code")});
  add_if(e, Capability::TimerCapture, {row("Timer Capture", TimerCapture, "timer-reset")});
  e.insert(e.end(), {row("Open in Editor", OpenInEditor, "pencil"),
                     row("Open Clipboard in Editor", OpenClipboardInEditor, "pencil"), row("Pin", Pin, "pin"),
                     kSeparator});
  // While a recording runs the record rows stay in place but are disabled, so the menu keeps its
  // layout.
  add_if(e, Capability::Recording, {row("Record Screen", RecordScreen, "monitor", !s.recording)});
  add_if(e, Capability::Recording, {row("Record Area", RecordArea, "scan", !s.recording)});
  if (intent_supported(RecordWindow))
    e.push_back(row("Record Window", RecordWindow, "app-window", !s.recording));
  add_if(e, Capability::VideoEditor, {row("Open in Video Editor", OpenInVideoEditor, "film"), kSeparator});
  e.push_back(row("History", History, "history"));
  add_if(e, Capability::DesktopIcons,
         {row(s.desktop_icons_hidden ? "Show Desktop Icons" : "Hide Desktop Icons", ToggleDesktopIcons,
              "monitor-dot"),
          kSeparator});
  e.insert(e.end(),
           {row("Settings...", OpenSettings, "settings"), row("Hide Tray Icon", HideTrayIcon, "eye-off"),
            row("Kestrova Issues", OpenIssues, "aperture"), row("Quit", Quit, "power")});
  return e;
}

}  // namespace

std::vector<MenuItem> build_tray_menu_model(const TrayMenuState& state,
                                            const std::function<void(TrayIntent)>& dispatch) {
  std::vector<Entry> kept;
  for (Entry& entry : tray_entries(state)) {
    // A separator survives only directly after a row: row, separator, separator, row keeps one
    // line. Testing empty() first keeps back() from being called on an empty vector.
    if (entry.separator && (kept.empty() || kept.back().separator)) continue;
    kept.push_back(std::move(entry));
  }
  while (!kept.empty() && kept.back().separator) kept.pop_back();

  std::vector<MenuItem> items;
  for (Entry& entry : kept) {
    if (entry.separator) {
      items.push_back(MenuItem::separator());
      continue;
    }
    // Each action owns a copy of dispatch and of the intent, because both the caller's function
    // object and the entries may be gone when the row is chosen.
    MenuItem item =
        MenuItem::item(std::move(entry.label), [dispatch, intent = entry.intent] { dispatch(intent); });
    if (!entry.icon.empty()) item.icon = std::string(entry.icon);
    item.disabled = !entry.enabled;
    items.push_back(std::move(item));
  }
  return items;
}

TrayMenuShape count_tray_rows(const std::vector<MenuItem>& items) {
  TrayMenuShape shape;
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::Separator) {
      ++shape.separators;
    } else {
      ++shape.rows;
    }
  }
  return shape;
}

float estimate_tray_menu_height(const std::vector<MenuItem>& items) {
  const TrayMenuShape shape = count_tray_rows(items);
  // For example, 14 rows and 3 separators give 8 + 336 + 27 = 371.
  return 8.0f + 24.0f * static_cast<float>(shape.rows) + 9.0f * static_cast<float>(shape.separators);
}

// Compares squared distances from the icon's centre to each display's rectangle. The result is
// empty when no display has both a size and a positive scale.
std::optional<std::size_t> display_nearest_anchor(const TrayAnchor& anchor,
                                                  std::span<const TrayDisplay> displays) {
  const double cx = std::round(anchor.x + anchor.width / 2.0);
  const double cy = std::round(anchor.y + anchor.height / 2.0);
  std::optional<std::size_t> chosen;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const QRect& r = displays[i].native;
    // Written as a negation so that a NaN scale is rejected too; tray_menu_bounds divides by the
    // scale of the display chosen here.
    if (r.isEmpty() || !(displays[i].scale > 0)) continue;
    // Zero when the centre lies within the display's span. The far edge is left + width because
    // QRect::right() is one less: for a display from 0 to 1920, a centre at 2000 is 80 away.
    const double dx = std::max({double(r.left()) - cx, 0.0, cx - double(r.left() + r.width())});
    const double dy = std::max({double(r.top()) - cy, 0.0, cy - double(r.top() + r.height())});
    const double d = dx * dx + dy * dy;
    // The strict comparison lets the earlier display win a tie, as when the centre sits exactly on
    // the edge two displays share.
    if (d < best) best = d, chosen = i;
  }
  return chosen;
}

TrayMenuPlacement tray_menu_bounds(std::optional<TrayAnchor> anchor, float c,
                                   std::span<const TrayDisplay> displays) {
  TrayMenuPlacement out;
  std::optional<std::size_t> chosen;
  if (anchor) {
    chosen = display_nearest_anchor(*anchor, displays);
  } else if (!displays.empty()) {
    chosen = 0;
  }
  if (!chosen) {
    // The two cases differ in the report alone: a click rectangle without a usable display, or no
    // rectangle and no displays. The bounds start at the origin, and out.display stays empty so
    // that the caller can centre them itself.
    out.anchor = anchor ? TrayMenuPlacement::Anchor::NoDisplay : TrayMenuPlacement::Anchor::None;
    out.bounds = QRectF(0, 0, kTrayMenuWidth, c);
    out.max_height = std::max(c, 768.0f);
    return out;
  }
  const TrayDisplay& d = displays[*chosen];
  out.display = chosen;
  out.scale = d.scale;
  const QRectF& work = d.logical_work;
  // The 16 is the 8 px margin above and below, so a work area 1040 high allows 1024. One shorter
  // than 16 gives 0, not a negative height.
  out.max_height = std::max(static_cast<float>(work.height()) - 16.0f, 0.0f);
  const double h = std::min(c, out.max_height);
  if (!anchor) {
    out.anchor = TrayMenuPlacement::Anchor::None;
    out.bounds = QRectF(d.logical.center().x() - kTrayMenuWidth / 2.0, d.logical.center().y() - h / 2.0,
                        kTrayMenuWidth, h);
    return out;
  }
  out.anchor = TrayMenuPlacement::Anchor::Placed;
  // The anchor in this display's logical pixels.
  const double ax = d.logical.x() + (anchor->x - d.native.x()) / d.scale;
  // Just the offset inside the display is divided by the scale. With both origins at 100, an
  // anchor at 300 and a scale of 2, the result is 100 + 200 / 2 = 200.
  const double ay = d.logical.y() + (anchor->y - d.native.y()) / d.scale;
  const double aw = anchor->width / d.scale;
  const double ah = anchor->height / d.scale;
  // Clamped low edge first, so a work area too narrow for the menu keeps it at the left edge.
  double x = ax + aw * 0.5 - kTrayMenuWidth / 2.0;
  // In a work area from 0 to 1920, an icon centred at 1900 asks for 1748 and is held at 1920 - 304
  // - 8 = 1608.
  x = std::max(std::min(x, work.x() + work.width() - kTrayMenuWidth - 8.0), work.x() + 8.0);
  // Room above is measured from the top of the work area and has to hold the menu and the gap.
  // With h = 371 and the work area at 0, an icon at 1040 puts the menu at 661; an icon 24 high at
  // 0 puts it below, at 32.
  double y = ay - work.y() >= h + 8.0 ? ay - h - 8.0 : ay + ah + 8.0;
  y = std::max(std::min(y, work.y() + work.height() - h - 8.0), work.y() + 8.0);
  out.bounds = QRectF(x, y, kTrayMenuWidth, h);
  return out;
}

}  // namespace kestrova
