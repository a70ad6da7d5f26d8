// A stand-in for the desktop portal's Settings interface on a private session bus, for tests.
//
//   fake_appearance_portal [key=u:NUMBER | key=s:TEXT ...]
// serves ReadOne, Read and ReadAll for the "org.freedesktop.appearance" namespace, prints "ready" once it
// owns its name, then reads commands on standard input, one a line, and answers each with "ok":
//   set KEY u NUMBER | set KEY s TEXT   change the value and emit SettingChanged
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// The QVariant's type decides the D-Bus signature that clients see: "u" gives a uint32, where text
// that is no number becomes 0, and any other type is kept as a string.
QVariant parse_value(const QString& type, const QString& text) {
  if (type == "u") return QVariant::fromValue(text.toUInt());
  return QVariant::fromValue(text);
}

class FakeSettings : public QDBusVirtualObject {
 public:
  std::map<QString, QVariant> values;

  QString introspect(const QString&) const override {
    return R"(<interface name="org.freedesktop.portal.Settings">
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface>)";
  }

  // Runs for calls that reach kPath. Returning false leaves the call to QtDBus, so true must mean
  // that a reply or an error has already been sent here.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kInterface) return false;
    const auto args = message.arguments();
    if ((message.member() == "ReadOne" || message.member() == "Read") && args.size() == 2) {
      auto found = values.find(args[1].toString());
      // An unknown key gets the same NotFound error as a foreign namespace.
      if (args[0].toString() != kNamespace || found == values.end()) {
        connection.send(
            message.createErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
        return true;
      }
      // With the stored value uint32 1, ReadOne answers variant(1) and Read answers
      // variant(variant(1)).
      QVariant value = QVariant::fromValue(QDBusVariant(found->second));
      if (message.member() == "Read") value = QVariant::fromValue(QDBusVariant(value));  // version 1 nests it
      connection.send(message.createReply(value));
      return true;
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  FakeSettings settings;
  for (int i = 1; i < argc; ++i) {
    QString arg = QString::fromLocal8Bit(argv[i]);
    // The colon is searched from the "=" on: "color-scheme=u:1" has eq 12 and colon 14, giving key
    // "color-scheme", type "u" and text "1". Later colons stay in the text.
    auto eq = arg.indexOf('='), colon = arg.indexOf(':', eq);
    settings.values[arg.left(eq)] = parse_value(arg.mid(eq + 1, colon - eq - 1), arg.mid(colon + 1));
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The object is registered before the name, so a client that sees the name appear already finds
  // the object there.
  if (!bus.registerVirtualObject(kPath, &settings) ||
      !bus.registerService("org.freedesktop.portal.Desktop")) {
    std::fprintf(stderr, "cannot register: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  // Standard output to a pipe is fully buffered, so without the flush the parent would wait for
  // "ready" in vain.
  std::fflush(stdout);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  // One activation reads at most 256 bytes, which may hold part of a line or several lines. The
  // end of the input quits the event loop, and that is how a test stops this process.
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      app.quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    // Each complete line is taken off the front; an unfinished one stays in `pending` for the next
    // read.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      QStringList words = QString::fromStdString(pending.substr(0, end)).split(' ');
      pending.erase(0, end + 1);
      if (words.size() == 4 && words[0] == "set") {
        QVariant value = parse_value(words[2], words[3]);
        // Stored before the signal is sent, so a client that answers SettingChanged with a read
        // gets the new value.
        settings.values[words[1]] = value;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
        signal << QString(kNamespace) << words[1] << QVariant::fromValue(QDBusVariant(value));
        bus.send(signal);
      }
      std::printf("ok\n");
      std::fflush(stdout);
    }
  });
  return app.exec();
}
