/*
 * Lets a later copy of the program hand its command line to the copy already running, over a local
 * socket named after a hash of the configuration directory. The later copy turns its arguments
 * into a command, sends it as JSON, ends its sending side and waits for one answer. The running
 * copy serves one connection at a time: it reads the whole message, checks it, puts the command
 * into the channel and only then answers "accepted", or else "refused: " with a reason. Both sides
 * rely on the same size limit and answer words.
 */
#include "app/system/single_instance.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/system/tray_intent.h"
#include "app/util/siphash.h"
#include "common/text/utf8.h"
#include "platform/io/fd.h"
#include "platform/io/wake_event.h"
#include "platform/ipc/local_socket.h"

namespace kestrova {
namespace {

constexpr std::string_view kFileScheme = "file://";
// Three attempts with a wait between them make two waits, so a busy socket costs a later copy
// about 1 s of sleep before it gives up.
constexpr int kConnectAttempts = 3;
constexpr auto kBusyWait = std::chrono::milliseconds(500);
// How long one connection may take to send its message: a peer that connects and sends nothing must not
// keep later copies waiting (they give up after their connect attempts).
constexpr auto kInstanceReadTimeout = std::chrono::milliseconds(1000);
// How long a later copy waits for the answer: connections are served one at a time, each within the read
// timeout, so a few queued before it take a few seconds.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(10000);
constexpr std::size_t kMaxAnswerBytes = 1024;
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;
// The two answer forms are the protocol between copies: hand_over compares the whole answer with
// this one and looks for the other at the start, so changing either breaks the exchange with a
// copy that uses the old words.
constexpr std::string_view kAcceptedAnswer = "accepted";
constexpr std::string_view kRefusedPrefix = "refused: ";

std::string instance_base_name(std::uint64_t hash) {
  return fmt::format("Kestrova-ULVO-{:016x}", hash);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A" (4 * 16 + 1 = 65). A percent sign without two hex digits after it stays as
// written, so "a%2" and "%zz" come out unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_digit(text[i + 1]);
      int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Takes ASCII letters, digits, hyphens and single inner dots: "srv-1.lan" passes, while "a..b",
// ".a" and an empty name do not.
bool acceptable_host(std::string_view host) {
  if (host.empty() || host.find("..") != std::string_view::npos) return false;
  if (host.front() == '.' || host.back() == '.') return false;
  for (char c : host) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

// Compares whole segments between slashes: "a/../b" holds one, "a..b" does not.
bool has_dot_dot_segment(std::string_view path) {
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) ==
        "..") {
      return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

std::string with_backslashes(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// A path argument as the first copy must see it: absolute, since that copy runs elsewhere.
std::optional<std::string> existing_path(const std::string& argument) {
  // An argument that is no file URL, or one that normalize_file_url turns down, is tried as a
  // plain path.
  std::string path = normalize_file_url(argument).value_or(argument);
  if (!is_valid_utf8(path)) return std::nullopt;  // cannot travel as JSON text
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::path(path), error)) return std::nullopt;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // If the absolute form cannot be worked out, the path goes on as it was given.
  if (error) return path;
  return absolute.string();
}

// Sends the message on a connected socket and reads the first copy's answer.
HandOverResult hand_over(int fd, std::string_view message) {
  if (auto sent = platform::send_all(fd, message); !sent) {
    return {HandOver::NotDelivered, fmt::format("sending failed: {}", platform::errno_text(sent.error()))};
  }
  // The other side reads until the end of the stream, so without this it would wait for more until
  // its read timeout and drop the message.
  if (auto finished = platform::finish_sending(fd); !finished) {
    return {HandOver::NotDelivered,
            fmt::format("sending failed: {}", platform::errno_text(finished.error()))};
  }
  // read_to_end wants an event that can cancel it. Nothing signals this one, so the wait ends by
  // an answer, an error or the timeout.
  auto never = platform::WakeEvent::create();
  if (!never) return {HandOver::NotDelivered, platform::errno_text(never.error())};
  auto answer = platform::read_to_end(fd, kMaxAnswerBytes, kAnswerTimeout, *never);
  if (!answer) {
    if (answer.error().kind == platform::SocketWaitError::TimedOut) {
      return {HandOver::NotDelivered,
              fmt::format("the running instance did not answer within {} s", kAnswerTimeout.count() / 1000)};
    }
    return {HandOver::NotDelivered,
            fmt::format("reading the answer failed: {}", platform::errno_text(answer.error().error))};
  }
  if (*answer == kAcceptedAnswer) return {HandOver::Accepted, {}};
  if (answer->starts_with(kRefusedPrefix)) {
    return {HandOver::Refused, answer->substr(kRefusedPrefix.size())};
  }
  // An older first copy closes without answering: nobody said the command was taken.
  if (answer->empty()) return {HandOver::NotDelivered, "the running instance closed without an answer"};
  return {HandOver::NotDelivered, "the running instance answered something unexpected"};
}

}  // namespace

// Hashes the path by its components, so "/a/b", "/a//b", "/a/./b" and "/a/b/" give one name; ".."
// is hashed like any other component. Copies find each other only if they compute the same value,
// so a change here separates a new copy from one already running.
std::uint64_t instance_name_hash(const std::filesystem::path& path) {
  std::string_view bytes = path.native();
  SipHasher13 hasher;
  // Keeps "/a" and "a" apart, as the loop skips the empty component before the first slash.
  if (bytes.starts_with('/')) hasher.write("/");
  std::uint64_t running = 0;
  for (std::size_t start = 0; start <= bytes.size();) {
    std::size_t slash = bytes.find('/', start);
    std::size_t end = slash == std::string_view::npos ? bytes.size() : slash;
    std::string_view component = bytes.substr(start, end - start);
    if (!component.empty() && component != ".") {
      hasher.write(component);
      // Mixes in where the components end. "ab/c" and "a/bc" hold the same letters, but the first
      // ends with 2^62 + 2^61 and the second with 2^63 + 2^60.
      running = std::rotr(running + component.size(), 2);
    }
    // At the last component end is the size, so start passes it and the loop stops.
    start = end + 1;
  }
  hasher.write_u64(running);
  return hasher.finish();
}

std::string instance_mutex_name(std::uint64_t hash) {
  return instance_base_name(hash) + ".lock";
}
std::string instance_pipe_name(std::uint64_t hash) {
  return instance_base_name(hash) + ".sock";
}
std::string pipe_name_for(const std::filesystem::path& config_dir) {
  return instance_pipe_name(instance_name_hash(config_dir));
}

// The first argument is taken as the program's own name and skipped. "--intent" counts only
// directly after it, with an id and at most one extra value; what follows is ignored. Otherwise
// options are skipped and paths that do not exist are dropped, and when nothing is left the
// command is a plain activation.
InstanceCommand build_instance_command(std::span<const std::string> args) {
  if (args.size() <= 1) return {InstanceCommand::Activate{}};
  std::span<const std::string> rest = args.subspan(1);
  if (rest[0] == "--intent") {
    if (rest.size() < 2) return {InstanceCommand::Activate{}};
    std::optional<std::string> extra;
    if (rest.size() > 2) extra = rest[2];
    return {InstanceCommand::Intent{rest[1], std::move(extra)}};
  }
  InstanceCommand::OpenPaths open;
  for (const std::string& argument : rest) {
    if (argument.starts_with("--")) continue;
    if (auto path = existing_path(argument)) open.paths.push_back(std::move(*path));
  }
  if (open.paths.empty()) return {InstanceCommand::Activate{}};
  return {std::move(open)};
}

std::optional<std::string> normalize_file_url(std::string_view text) {
  if (!text.starts_with(kFileScheme)) return std::nullopt;
  // Decoding comes before splitting, so the checks below see the real characters: "%2e%2e" is
  // found as a ".." segment.
  std::string decoded = percent_decode(text.substr(kFileScheme.size()));
  if (!is_valid_utf8(decoded)) return std::nullopt;

  std::string host;
  std::string path;
  if (decoded.starts_with('/')) {
    path = decoded;
  } else {
    std::size_t slash = decoded.find('/');
    if (slash == std::string::npos) return std::nullopt;
    host = decoded.substr(0, slash);
    if (host.size() == 2 && is_ascii_letter(host[0]) && host[1] == ':') {
      host.clear();
      path = decoded;
    } else if (ascii_iequals(host, "localhost")) {
      host.clear();
      path = decoded.substr(slash + 1);
    } else if (acceptable_host(host)) {
      path = decoded.substr(slash + 1);
    } else {
      return std::nullopt;
    }
  }
  if (has_dot_dot_segment(path)) return std::nullopt;

  if (!host.empty()) return fmt::format("\\\\{}\\{}", host, with_backslashes(path));
  std::string_view local = path;
  // Removes one slash so that a drive letter can be seen at the start; a path without a drive gets
  // its slash back below. "/home/x" becomes "home/x" and then "/home/x" again, while a bare "/"
  // leaves nothing and gives none.
  if (local.starts_with('/')) local.remove_prefix(1);
  if (local.size() >= 2 && local[1] == ':') return with_backslashes(std::string(local));
  if (local.starts_with('/')) return std::string(local);
  if (!local.empty()) return "/" + std::string(local);
  return std::nullopt;
}

// URLs that cannot be turned into a path are dropped one by one; the rest travel as a single
// command, and if none is left nothing is sent. Unlike the command-line route, this does not check
// that the files exist.
void receive_instance_command(std::span<const std::string> urls, InstanceChannel& channel) {
  InstanceCommand::OpenPaths open;
  for (const std::string& url : urls) {
    if (auto path = normalize_file_url(url)) open.paths.push_back(std::move(*path));
  }
  if (!open.paths.empty()) (void)channel.send({std::move(open)});
}

std::expected<InstanceCommand, std::string> accept_instance_message(std::string_view text) {
  // The length is checked first, so an oversized text is never parsed.
  if (text.size() > kMaxInstanceMessageBytes) {
    return std::unexpected(fmt::format("the message is longer than {} bytes", kMaxInstanceMessageBytes));
  }
  auto command = parse_instance_command(text);  // also refuses text that is not UTF-8
  if (!command) return std::unexpected(fmt::format("not a command: {}", command.error()));
  // Only an intent has its content checked here, against the known ids; the other kinds pass once
  // they parse.
  if (const auto* intent = std::get_if<InstanceCommand::Intent>(&command->value)) {
    if (!tray_intent_from_id(intent->id))
      return std::unexpected(fmt::format("unknown intent \"{}\"", intent->id));
  }
  return command;
}

// Encoding and length are checked before connecting, so a command that cannot be delivered fails
// at once, without the retries.
HandOverResult send_instance_command(const InstanceCommand& command, const std::filesystem::path& socket) {
  auto text = instance_command_to_json(command);
  if (!text) return {HandOver::NotDelivered, "the command line is not valid UTF-8"};
  if (text->size() > kMaxInstanceMessageBytes) {
    return {HandOver::NotDelivered,
            fmt::format("the command line takes {} bytes; at most {} can be handed over", text->size(),
                        kMaxInstanceMessageBytes)};
  }
  for (int attempt = 1;; ++attempt) {
    auto connection = platform::connect_local_socket(socket);
    if (connection) return hand_over(connection->get(), *text);
    // These two errors can pass: the socket exists but nobody accepts on it yet, or its queue is
    // full. Others, such as a socket file that is not there, end the attempts at once.
    bool busy = connection.error() == ECONNREFUSED || connection.error() == EAGAIN;
    if (!busy || attempt == kConnectAttempts) {
      return {HandOver::NotDelivered, fmt::format("cannot connect to {}: {}", socket.string(),
                                                  platform::errno_text(connection.error()))};
    }
    std::this_thread::sleep_for(kBusyWait);
  }
}

// Runs until a stop is requested, the socket cannot be opened or the channel no longer takes
// commands. Each way through sets the promise exactly once, failures included, so whoever waits on
// it is not left hanging; it says that the attempt to listen is over, not that it worked.
void serve_instance_pipe(std::stop_token stop, std::filesystem::path socket, std::promise<void> ready,
                         std::shared_ptr<InstanceChannel> channel) {
  auto cancel = platform::WakeEvent::create();
  if (!cancel) {
    ready.set_value();
    fmt::print(stderr, "[single-instance] cannot serve {}: {}\n", socket.string(),
               platform::errno_text(cancel.error()));
    return;
  }
  // Declared after the event it signals, so it is destroyed before it. If the stop was requested
  // earlier, the callback runs right here and the first wait ends at once.
  std::stop_callback on_stop(stop, [&cancel] { cancel->signal(); });
  auto listener = platform::listen_local_socket(socket);
  ready.set_value();
  if (!listener) {
    fmt::print(stderr, "[single-instance] cannot serve {}: {}\n", socket.string(),
               platform::errno_text(listener.error()));
    return;
  }
  for (;;) {
    auto peer = platform::accept_same_user_peer(*listener, *cancel);
    if (!peer) {
      // A cancelled wait is the normal way out; other failures go on to the next connection.
      if (peer.error().kind == platform::SocketWaitError::Cancelled) return;
      if (peer.error().kind == platform::SocketWaitError::ForeignPeer) {
        fmt::print(stderr, "[single-instance] refused a connection from another user\n");
      } else {
        // Out of descriptors and the like: pause instead of spinning on the same failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    // One byte over the limit tells a message that is too long from one that fits exactly.
    auto text =
        platform::read_to_end(peer->get(), kMaxInstanceMessageBytes + 1, kInstanceReadTimeout, *cancel);
    if (!text) {
      if (text.error().kind == platform::SocketWaitError::Cancelled) return;
      if (text.error().kind == platform::SocketWaitError::TimedOut) {
        fmt::print(stderr, "[single-instance] dropped a connection that sent no whole message within {} ms\n",
                   kInstanceReadTimeout.count());
      }
      // The peer gets no answer here; its connection ends with this turn of the loop, and it
      // reports the command as not delivered.
      continue;
    }
    if (text->size() > kMaxInstanceMessageBytes) {
      // Read the rest, within bounds, so the peer gets the refusal rather than a reset connection.
      auto rest = platform::read_to_end(peer->get(), kMaxDrainBytes, kInstanceReadTimeout, *cancel);
      // The drained bytes are thrown away. The text still holds one byte more than the limit, so
      // the check below refuses it for its length.
      if (!rest && rest.error().kind == platform::SocketWaitError::Cancelled) return;
    }
    auto command = accept_instance_message(*text);
    if (!command) {
      fmt::print(stderr, "[single-instance] refused a command: {}\n", command.error());
      (void)platform::send_all(peer->get(), fmt::format("{}{}", kRefusedPrefix, command.error()));
      continue;
    }
    // The command goes into the channel before the answer is written, so "accepted" means it was
    // taken. When the channel refuses, no later command could be taken either, and serving ends.
    if (!channel->send(std::move(*command))) {
      (void)platform::send_all(peer->get(),
                               fmt::format("{}the running instance is quitting", kRefusedPrefix));
      return;
    }
    // An older copy has closed its whole end: its answer cannot be written, and need not be.
    (void)platform::send_all(peer->get(), kAcceptedAnswer);
  }
}

}  // namespace kestrova
