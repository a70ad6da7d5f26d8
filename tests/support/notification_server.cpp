#include "support/notification_server.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/poll.h"

namespace kestrova::test {

namespace {
// Fields end with US, notices with RS: a body may hold any other character, newlines too.
constexpr char kFieldEnd = '\x1f';
constexpr char kNoticeEnd = '\x1e';
}  // namespace

NotificationServer::NotificationServer(const XvfbServer& x, NoticeExpiry expiry) {
  if (!x.ok() || !bus_.running()) return;
  const auto script = dir_.path() / "record.sh";
  const auto shown = dir_.path() / "shown";
  // dunst runs the script with the app name, summary and body as its first three arguments, and the
  // notice's id in DUNST_ID.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\037%s\\037%s\\037%s\\037\\036' \"$1\" \"$2\" \"$3\" "
                        << "\"$DUNST_ID\" >> '" << shown.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto config = dir_.path() / "dunstrc";
  // Every notice is recorded: dunst would stack a repeated one onto the first and run no script for it.
  std::ofstream out(config);
  out << "[global]\n    markup = no\n    stack_duplicates = false\n[record]\n"
      << "    summary = \"*\"\n    script = " << script.string() << "\n";
  if (expiry == NoticeExpiry::Never) {
    for (const char* urgency : {"low", "normal", "critical"})
      out << "[urgency_" << urgency << "]\n    timeout = 0\n";
  }
  out.close();
  SubprocessOptions options{.env = x.env()};
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
  dunst_ = std::make_unique<Subprocess>(
      std::vector<std::string>{find_program("dunst"), "-config", config.string()}, options);
  ready_ = poll(
      [&] {
        const auto owner =
            run_command({"dbus-send", "--bus=" + bus_.address(), "--print-reply",
                         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"});
        return owner.out.find("boolean true") != std::string::npos;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(40));
}

std::vector<ShownNotice> NotificationServer::shown() const {
  std::ifstream in(dir_.path() / "shown");
  std::stringstream all;
  all << in.rdbuf();
  std::vector<ShownNotice> out;
  std::istringstream notices(all.str());
  for (std::string notice; std::getline(notices, notice, kNoticeEnd);) {
    std::istringstream fields(notice);
    ShownNotice shown;
    std::getline(fields, shown.app, kFieldEnd);
    std::getline(fields, shown.summary, kFieldEnd);
    std::getline(fields, shown.body, kFieldEnd);
    std::getline(fields, shown.id, kFieldEnd);
    out.push_back(std::move(shown));
  }
  return out;
}

std::optional<ShownNotice> NotificationServer::wait_for(std::string_view summary,
                                                        std::chrono::milliseconds limit) {
  std::optional<ShownNotice> found;
  (void)poll(
      [&] {
        for (ShownNotice& notice : shown()) {
          if (notice.summary == summary) {
            found = std::move(notice);
            return true;
          }
        }
        return false;
      },
      limit, std::chrono::milliseconds(50));
  return found;
}

}  // namespace kestrova::test
