// Delivery of published screenshots: which of preview, clipboard and editor each setting combination gets,
// the history written in delivery order and its problems told, and the clipboard holding the newest copy,
// read back from a real X server with xclip.

#include "app/capture/capture_delivery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/system/clipboard.h"
#include "app/system/notifications.h"
#include "platform/fs/read_file.h"
#include "platform/thread/joinable_thread.h"
#include "support/notice_log.h"
#include "support/qt_app.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 4 x 3 PNG, as a screenshot file would hold.
std::string tiny_png() {
  // The same pixels are encoded on each call, so a test can call this again and compare the result
  // with a file written earlier.
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

using test::NoticeLog;

// A delivery world: settings and history in a private configuration folder, fakes for the windows.
struct World {
  // Holds the screenshots and, under "config", the settings and the history index. Each World has
  // its own folder, so no case sees another's history.
  test::TempDir dir;
  AppContext context;
  std::shared_ptr<NoticeLog> notices = std::make_shared<NoticeLog>();
  std::vector<std::string> steps;  // what the fakes saw, in order
  std::vector<std::string> clipboard;
  int closed_previews = 0;

  // The environment variable has to be set before load_settings(), which would otherwise look
  // outside the private folder. It is process-wide, so the newest World's folder is the one in
  // force.
  World() {
    ::setenv("KESTROVA_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
    auto settings = load_settings();
    if (settings) context.state.settings = *settings;
    context.notifier = notices;
  }

  // Starts from the default services on the private folder and replaces only the windows and the
  // clipboard, so file reading and history run for real. The fakes keep a pointer to this World,
  // which therefore has to outlive the delivery and stay where it is.
  DeliveryServices fakes() {
    DeliveryServices services = default_delivery_services(dir.path() / "config");
    services.close_idle_preview = [this](AppContext&) { steps.push_back("close-preview"); };
    // The step's text tells whether a completion receiver came along: "preview+channel a.png" with
    // one, "preview a.png" without.
    services.show_capture = [this](AppContext&, fs::path path,
                                   std::optional<CompletionChannel::Receiver> done) {
      steps.push_back(std::string(done ? "preview+channel " : "preview ") + path.filename().string());
    };
    // The image arrives already decoded or as a decode error, and the step records which, so a
    // test notices when the editor gets something it cannot show.
    services.open_editor = [this](AppContext&, fs::path path,
                                  std::expected<render::DecodedImage, render::ImageDecodeError> image) {
      steps.push_back("editor " + path.filename().string() + (image ? " decoded" : " undecodable"));
    };
    // The bytes are kept besides the step, so that a test can compare them with the file as well
    // as check the order.
    services.write_clipboard = [this](std::string bytes) {
      steps.push_back("clipboard");
      clipboard.push_back(std::move(bytes));
    };
    return services;
  }

  fs::path shot(const std::string& name) {
    const fs::path path = dir.path() / name;
    test::write_text_file(path, tiny_png());
    return path;
  }

  // Delivers each file in turn (without waiting between them) and runs the event loop until all are done.
  void deliver(const std::shared_ptr<CaptureDelivery>& delivery, const std::vector<fs::path>& files) {
    // Each delivery counts itself through its callback. The callbacks need the event loop to run,
    // so the wait pumps events instead of sleeping, and gives up after 20 seconds so that a lost
    // callback fails the test instead of hanging it.
    std::size_t finished = 0;
    for (const fs::path& file : files) delivery->deliver_capture(file, [&] { ++finished; });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (finished < files.size() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // A fatal assertion leaves only this function: the calling test goes on to its own checks.
    ASSERT_EQ(finished, files.size());
  }

  // File names in the order the index holds them, newest first. An index that cannot be read gives
  // an empty list, the same as an empty history.
  std::vector<std::string> history_paths() {
    std::vector<std::string> out;
    auto items = read_history_items(history_json_path(dir.path() / "config"));
    if (items) {
      for (const auto& item : *items) out.push_back(fs::path(item.original_path).filename().string());
    }
    return out;
  }
};

TEST(CaptureDeliveryTable, SettingsChoosePreviewClipboardAndEditor) {
  auto app = test::make_qt_app<QGuiApplication>();
  struct Case {
    bool to_clipboard, preview, auto_copy, history;
    std::vector<std::string> steps;
  };
  // With capture_to_clipboard the old preview closes and the copy is made, with no new preview or
  // editor even though show_preview is on. Without it, show_preview chooses between the preview
  // and the editor, and auto_copy adds a copy after the preview but before the editor. The preview
  // gets a completion channel only when history is on, as the last two rows show.
  for (const Case& c : {
           Case{true, true, false, true, {"close-preview", "clipboard"}},
           Case{false, false, false, true, {"close-preview", "editor a.png decoded"}},
           Case{false, false, true, true, {"close-preview", "clipboard", "editor a.png decoded"}},
           Case{false, true, false, true, {"preview+channel a.png"}},
           Case{false, true, true, false, {"preview+channel a.png", "clipboard"}},
           Case{false, true, false, false, {"preview a.png"}},
       }) {
    SCOPED_TRACE(::testing::Message() << c.to_clipboard << c.preview << c.auto_copy << c.history);
    World world;
    update_settings(world.context.state.settings, [&](SettingsConfig& s) {
      s.screenshot.capture_to_clipboard = c.to_clipboard;
      s.screenshot.show_preview = c.preview;
      s.screenshot.auto_copy_to_clipboard = c.auto_copy;
      s.history.enabled = c.history;
    });
    const fs::path file = world.shot("a.png");
    world.deliver(CaptureDelivery::create(world.context, world.fakes()), {file});
    EXPECT_EQ(world.steps, c.steps);
    // The clipboard receives the file's own bytes, not a fresh encoding of the image.
    for (const std::string& bytes : world.clipboard) EXPECT_EQ(bytes, test::read_text_file(file));
    EXPECT_EQ(world.history_paths(),
              c.history ? std::vector<std::string>{"a.png"} : std::vector<std::string>{});
    EXPECT_TRUE(world.notices->shown.empty());
    EXPECT_EQ(test::read_text_file(file), tiny_png());  // never modified
  }
}

TEST(CaptureDeliveryTable, HistoryProblemsAreToldAndTheLaterStepsStillRun) {
  auto app = test::make_qt_app<QGuiApplication>();
  struct Case {
    std::string history_json;  // empty: none
    double max_items;
    std::string notice_start;
  };
  // The first row makes the existing index unreadable. The other two give limits that are no
  // usable count: both -5 and NaN are treated as zero, and the new capture is kept all the same,
  // with a warning.
  for (const Case& c : {
           Case{"{not json", 50,
                "History update failed / The screenshot was saved but could not be added to "
                "history: "},
           Case{"", -5,
                "History update warning / The configured limit was zero, so the new capture was "
                "retained"},
           Case{"", std::nan(""), "History update warning / The configured limit was zero"},
       }) {
    SCOPED_TRACE(c.notice_start);
    World world;
    update_settings(world.context.state.settings, [&](SettingsConfig& s) {
      s.screenshot.show_preview = false;
      s.screenshot.auto_copy_to_clipboard = true;
      s.history.max_items = c.max_items;
    });
    const fs::path index = history_json_path(world.dir.path() / "config");
    // Written before the delivery starts, so that the history update is what meets the broken
    // index.
    if (!c.history_json.empty()) test::write_text_file(index, c.history_json);
    world.deliver(CaptureDelivery::create(world.context, world.fakes()), {world.shot("a.png")});
    ASSERT_EQ(world.notices->shown.size(), 1U);
    // Only the start is compared, since the first message goes on with the details of the error.
    EXPECT_TRUE(world.notices->shown[0].starts_with(c.notice_start)) << world.notices->shown[0];
    // A history problem stops nothing: the copy is made and the editor opens as they would without
    // it.
    EXPECT_EQ(world.steps, (std::vector<std::string>{"close-preview", "clipboard", "editor a.png decoded"}));
    if (!c.history_json.empty()) {
      // The unreadable index stays byte for byte as it was, so whatever it held is not overwritten
      // by a new list.
      EXPECT_EQ(test::read_text_file(index), c.history_json);
    }
  }
}

TEST(CaptureDeliveryTable, TheHistoryTrimSaysWhatItDeletedWhenTheSettingAsks) {
  auto app = test::make_qt_app<QGuiApplication>();
  // The setting governs only the notice. The files and the index are trimmed the same way in both
  // rounds.
  for (const bool show : {true, false}) {
    SCOPED_TRACE(show);
    World world;
    update_settings(world.context.state.settings, [&](SettingsConfig& s) {
      s.screenshot.show_preview = false;
      // With a limit of 2, a and b fit and c pushes out a, the oldest, whose file is deleted along
      // with its entry.
      s.history.max_items = 2;
      s.general.show_deletion_notifications = show;
    });
    auto delivery = CaptureDelivery::create(world.context, world.fakes());
    const fs::path a = world.shot("a.png");
    world.deliver(delivery, {a, world.shot("b.png"), world.shot("c.png")});
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(world.history_paths(), (std::vector<std::string>{"c.png", "b.png"}));
    const std::vector<std::string> one = {"Screenshot deleted / a.png"};
    EXPECT_EQ(world.notices->shown, show ? one : std::vector<std::string>{});

    // Once that notice has gone, a lower limit trims several at once: one notice names them all, oldest
    // first.
    world.notices->shown.clear();
    // Closing the notice ends its running count. Without this the next trim would carry on from
    // a.png and report 3 captures instead of 2.
    world.notices->close_all();
    // The index holds c and b. When d arrives with a limit of 1, both have to go in a single trim.
    update_settings(world.context.state.settings, [](SettingsConfig& s) { s.history.max_items = 1; });
    world.deliver(delivery, {world.shot("d.png")});
    const std::vector<std::string> several = {
        "Captures deleted / 2 older captures were removed to keep the history limit: b.png, c.png"};
    EXPECT_EQ(world.notices->shown, show ? several : std::vector<std::string>{});

    // A burst of captures while that notice is on screen: each trim takes its place with the count so far,
    // and past ten names the rest are counted.
    world.notices->shown.clear();
    // The notice naming b and c is still open here, since only the record of shown texts was
    // cleared. That is why the count goes on from 2.
    std::vector<fs::path> burst;
    for (int i = 0; i < 10; ++i) burst.push_back(world.shot(fmt::format("e{}.png", i)));
    world.deliver(delivery, burst);
    // Capture e{i} trims the one before it: b, c and d, then e0 to e{i-1}, are told.
    std::vector<std::string> trimmed = {"b.png", "c.png", "d.png"};
    // Ten captures trim d and e0 to e8, which with b and c makes 12 names in all. The last one,
    // e9, stays.
    for (int i = 0; i < 9; ++i) trimmed.push_back(fmt::format("e{}.png", i));
    std::vector<std::string> replaced;
    // One text for each capture of the burst, with counts 3 to 12. Count 3 lists b, c and d; count
    // 12 lists ten names, b.png to e6.png, and ends with " and 2 more".
    for (std::size_t count = 3; count < 13; ++count) {
      const std::vector<std::string> listed(trimmed.begin(),
                                            trimmed.begin() + std::min<std::size_t>(count, 10));
      replaced.push_back(fmt::format(
          "Captures deleted / {} older captures were removed to keep the history limit: {}{} (replaced)",
          count, fmt::join(listed, ", "), count > 10 ? fmt::format(" and {} more", count - 10) : ""));
    }
    EXPECT_EQ(world.notices->shown, show ? replaced : std::vector<std::string>{});

    // The index names every capture: only its owner may read it.
    struct stat st {};
    ASSERT_EQ(::stat(history_json_path(world.dir.path() / "config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(CaptureDeliveryTable, AFileGoneBeforeTheReadCopiesNothingAndSaysNothing) {
  auto app = test::make_qt_app<QGuiApplication>();
  World world;
  update_settings(world.context.state.settings,
                  [](SettingsConfig& s) { s.screenshot.capture_to_clipboard = true; });
  // The preview is closed before the file is read, so that step still appears, but no clipboard
  // step follows it.
  world.deliver(CaptureDelivery::create(world.context, world.fakes()), {world.dir.path() / "gone.png"});
  EXPECT_EQ(world.steps, std::vector<std::string>{"close-preview"});
  EXPECT_TRUE(world.notices->shown.empty());
}

// The real clipboard: the second of two quick captures wins even when the first file reads slower, and the
// history lists them in delivery order.
TEST(CaptureDeliveryClipboard, NewestCopyWinsOnTheRealClipboard) {
  test::XvfbServer xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  // The display variable has to be in place by now: the xcb platform connects to the X server
  // while the application object is constructed.
  auto app = test::make_qt_app<QGuiApplication>("xcb");
  World world;
  update_settings(world.context.state.settings, [](SettingsConfig& s) {
    s.screenshot.show_preview = true;
    s.screenshot.auto_copy_to_clipboard = true;
  });
  const fs::path first = world.shot("first.png");
  const fs::path second = world.dir.path() / "second.png";
  // The second file is the first plus 9 bytes: a zero byte and the 8 letters of "trailing". The
  // length is given because the literal would otherwise end at the zero byte. The extra bytes tell
  // the two copies apart at the end and show that the file is copied as it is.
  test::write_text_file(second, test::read_text_file(first) + std::string("\0trailing", 9));
  DeliveryServices services = world.fakes();
  // Puts the real clipboard writer back in place of the fake. The windows stay faked.
  services.write_clipboard = write_clipboard_png;
  // The delay makes the second file's bytes ready well before the first's, so a delivery that
  // copied in the order the reads finish would leave the first capture on the clipboard.
  services.read_bytes = [first](const fs::path& path) {
    if (path == first) std::this_thread::sleep_for(400ms);  // the first file reads slowly
    return platform::read_file(path);
  };
  world.deliver(CaptureDelivery::create(world.context, std::move(services)), {first, second});
  EXPECT_EQ(world.history_paths(), (std::vector<std::string>{"second.png", "first.png"}));

  // xclip asks this process for the selection: keep serving it while xclip runs.
  test::CommandResult xclip;
  // Atomic because the reader thread sets it while this one polls it. The result itself needs no
  // lock: it is looked at only after the join.
  std::atomic<bool> finished = false;
  auto reader = platform::start_joinable_thread("xclip", [&](std::stop_token) {
    xclip = test::run_command({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, xvfb.env());
    finished = true;
  });
  ASSERT_TRUE(reader.has_value());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The clipboard's owner answers requests from its event loop. A plain join here would leave
  // xclip waiting for an answer this thread could not give.
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  reader->join();
  EXPECT_EQ(xclip.exit_code, 0) << xclip.err;
  EXPECT_EQ(xclip.out, test::read_text_file(second));
}

}  // namespace
}  // namespace kestrova
