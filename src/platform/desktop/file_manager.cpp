/*
 * Shows files in the desktop's file manager over D-Bus and opens targets with xdg-open, plus a
 * directory test that does not follow links. The two desktop calls block until answered or
 * finished, and turn failures into error text.
 */
#include "platform/desktop/file_manager.h"

#include <fmt/format.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

#include "platform/process/run_program.h"

namespace kestrova::platform {

std::expected<void, std::string> show_item_in_file_manager(const std::filesystem::path& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::unexpected(std::string("no D-Bus session bus"));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs, not paths, and then a startup id, left empty here.
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path.string())).toString()} << QString();
  // Short: a file manager that is there answers at once; nothing else should hold up the fallback.
  QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  if (reply.type() == QDBusMessage::ErrorMessage) return std::unexpected(reply.errorMessage().toStdString());
  return {};
}

std::expected<void, std::string> xdg_open(const std::string& target) {
  auto code = run_program("xdg-open", {target});
  if (!code) return std::unexpected(fmt::format("xdg-open could not be started: {}", code.error()));
  // Starting the program is not enough: a nonzero exit code is reported as a failure too.
  if (*code != 0) return std::unexpected(fmt::format("xdg-open failed with code {}", *code));
  return {};
}

bool is_real_directory(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status looks at the link itself. With the `error_code` overload, a missing or
  // unreadable path yields another type and so false, not an exception.
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::directory;
}

}  // namespace kestrova::platform
