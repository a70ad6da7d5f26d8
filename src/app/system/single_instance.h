#pragma once
// One GUI instance per configuration directory. The first copy holds a lock file and serves a local
// socket, both named after a hash of the configuration directory's path; a later copy finds the lock
// taken, sends its command line over the socket as one JSON message and exits.
//
// Socket protocol: one message per connection, the complete JSON text with no length prefix and no
// line end; the sender closes its sending half after writing. The server reads to the end, at most
// `kMaxInstanceMessageBytes` (a longer message is refused), and answers on the same connection with
// "accepted" or "refused: {why}" before it closes. A sender that closed its whole end (an older copy)
// never reads the answer; the server ignores that its answer could not be written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/system/instance_channel.h"
#include "app/system/instance_command.h"

namespace kestrova {

inline constexpr std::size_t kMaxInstanceMessageBytes = 16384;

// SipHash-1-3 with both keys zero over the path's components (split at '/' only; empty and "."
// components skipped, ".." kept), so doubled or trailing separators and "." components do not change
// the value while letter case and a leading '/' do. The stream: a single '/' byte for an absolute
// path; each kept component's bytes, with a running 64-bit value that adds the component's length
// (wrapping) and then rotates right by 2; finally the running value as 8 bytes, little-endian.
[[nodiscard]] std::uint64_t instance_name_hash(const std::filesystem::path& path);

// File names inside the private runtime folder: "Kestrova-ULVO-" and the hash as 16 lower-case,
// zero-padded hexadecimal digits, with ".lock" for the lock file and ".sock" for the socket.
[[nodiscard]] std::string instance_mutex_name(std::uint64_t hash);
[[nodiscard]] std::string instance_pipe_name(std::uint64_t hash);
[[nodiscard]] std::string pipe_name_for(const std::filesystem::path& config_dir);

// The command for the arguments of a later copy (`args[0]` is the program): `Intent` for "--intent id
// [extra]", `Activate` for "--intent" alone or no arguments, otherwise `OpenPaths` of every argument
// not beginning with "--" (a file URL turned into its path, a relative path made absolute) that names
// something that exists, or `Activate` when none does. Never fails.
[[nodiscard]] InstanceCommand build_instance_command(std::span<const std::string> args);

// The path of a "file://" URL: percent-decoded, host "localhost" or none for a local path, a drive
// letter kept as "C:\x", another host as "\\host\share\x". None for other texts, a ".." segment, an
// unacceptable host or text that is not UTF-8 once decoded. Pure: never touches the file system.
[[nodiscard]] std::optional<std::string> normalize_file_url(std::string_view text);

// The platform's request to open URLs: the file URLs among them become one `OpenPaths`; nothing is
// sent when none is a file URL. A closed channel is ignored.
void receive_instance_command(std::span<const std::string> urls, InstanceChannel& channel);

// What became of a command handed to the first copy.
enum class HandOver {
  Accepted,      // the first copy took it
  Refused,       // the first copy read it and refused it
  NotDelivered,  // no first copy read it, or it never answered
};
struct HandOverResult {
  HandOver outcome = HandOver::NotDelivered;
  std::string reason;  // why it was refused or not delivered; empty when accepted
};

// The command a message carries, or why the first copy refuses it: longer than `kMaxInstanceMessageBytes`,
// not a command, or an Intent whose id is not a tray intent id.
[[nodiscard]] std::expected<InstanceCommand, std::string> accept_instance_message(std::string_view text);

// Hands `command` to the first copy serving `socket` and waits (at most 10 s) for its answer. A refused
// or busy socket is tried three times in all, 500 ms apart. A command whose message would be too long is
// never sent (`NotDelivered`). The caller says what happened.
[[nodiscard]] HandOverResult send_instance_command(const InstanceCommand& command,
                                                   const std::filesystem::path& socket);

// Body of the thread "single-instance-ipc": serves `socket` one connection at a time, accepting only
// peers of this user, sends each accepted command into `channel` and answers every message that arrived
// whole (see the protocol above).
// `ready` is set once the socket has been set up, whether that worked or not (it is logged when it
// did not, and the thread ends). Ends when a stop is requested or the channel is closed.
void serve_instance_pipe(std::stop_token stop, std::filesystem::path socket, std::promise<void> ready,
                         std::shared_ptr<InstanceChannel> channel);

}  // namespace kestrova
