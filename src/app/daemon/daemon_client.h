#pragma once
// The application's single handle on its daemon child (`kestrova --daemon`): starts it and waits for its
// "system:ready", numbers and writes requests, routes replies to their waiters, hands events to
// subscribers, and restarts a child that ended unexpectedly (after 1, 2, 4, 8 and 16 s, then gives up
// until a start succeeds).
//
// Threads: any application thread may call; a call blocks its caller until the reply, an error or the
// time-out. Each child has two detached service threads, "daemon-reader" (its output) and
// "daemon-watchdog" (its end, which wakes it through a pidfd, and the restart that follows); both hold a
// reference to the client and end with their child. Listeners run on those threads: they must return
// quickly and must not wait for daemon replies.
//
// Locks: each guards only its own field. The spawn lock is the outermost: it encloses the ready-slot
// lock and the child-slot lock; the child-slot lock encloses the stdin-slot and pending locks. No lock is
// held while a listener runs, while a caller waits for a reply, or during a sleep. The one wait under a
// lock is `spawn`'s wait for readiness, under the spawn lock only, so concurrent starters queue behind
// it and then find the child.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/daemon/daemon_command.h"
#include "app/daemon/daemon_error.h"
#include "app/daemon/daemon_results.h"
#include "common/contract/requests.h"
#include "common/json/json.h"
#include "common/sync/one_slot_channel.h"
#include "platform/io/fd.h"
#include "platform/process/child_process.h"

namespace kestrova {

class DaemonClient;

// What a start learns about its child: it announced itself, it ended, or shutdown began.
enum class ReadySignal : std::uint8_t { Ready = 0, Exited = 1, ShuttingDown = 2 };

// Called with the event name ("screen-recorder:started") and its data (null when the event has none).
using DaemonEventListener = std::function<void(std::string_view event, const Json& data)>;

// Keeps a listener registered; destroying it removes the listener when the client still exists.
class [[nodiscard]] DaemonEventSubscription {
 public:
  DaemonEventSubscription() = default;
  DaemonEventSubscription(std::weak_ptr<DaemonClient> client, std::uint64_t id)
      : client_(std::move(client)), id_(id) {}
  DaemonEventSubscription(DaemonEventSubscription&& o) noexcept
      : client_(std::move(o.client_)), id_(std::exchange(o.id_, 0)) {}
  DaemonEventSubscription& operator=(DaemonEventSubscription&& o) noexcept;
  DaemonEventSubscription(const DaemonEventSubscription&) = delete;
  DaemonEventSubscription& operator=(const DaemonEventSubscription&) = delete;
  ~DaemonEventSubscription() { reset(); }

  void reset();

 private:
  std::weak_ptr<DaemonClient> client_;
  std::uint64_t id_ = 0;  // 0: nothing registered
};

// A reply: the result (with the keys that repeated inside it, for the typed readers) or an error reply.
using DaemonReply = std::expected<ParsedJson, DaemonRpcError>;

// A request that has been written and waits for its reply.
struct PendingRequest {
  std::string id;
  OneSlotChannel<DaemonReply>::Receiver reply;
};

class DaemonClient : public std::enable_shared_from_this<DaemonClient> {
 public:
  // Does not start the child; `spawn` or the first call does.
  [[nodiscard]] static std::shared_ptr<DaemonClient> create(DaemonCommand command);
  DaemonClient(const DaemonClient&) = delete;
  DaemonClient& operator=(const DaemonClient&) = delete;

  // Fails with "Daemon is shutting down" once shutdown began; succeeds at once when a child is held
  // (also one still starting); otherwise `spawn`.
  std::expected<void, DaemonError> ensure_running();
  // Starts a child unless one is held and waits up to 10 s for its "system:ready".
  std::expected<void, DaemonError> spawn();
  [[nodiscard]] bool child_alive();
  // The listener receives every event of every child from now on, and "system:exit".
  DaemonEventSubscription subscribe(DaemonEventListener listener);
  // Final: asks the child to quit, ends it, fails every waiter with "Daemon stopped". Every later call fails.
  void shutdown();
  // Answers every waiting request with DAEMON_UNAVAILABLE and `message`.
  void fail_pending(std::string_view message);
  void notify_listeners(std::string_view event, const Json& data);

  // Writes a request ("params" always present, null without parameters); starts a child when none is held.
  std::expected<PendingRequest, DaemonError> send_request(std::string_view module, std::string_view method,
                                                          std::optional<Json> params = std::nullopt);
  // Waits for the reply of a written request until `deadline` (none: no limit). "Request timeout: {m}.{x}"
  // after the deadline (a later reply is dropped), "Request dropped: {m}.{x}" when the child ended first.
  std::expected<ParsedJson, DaemonError> wait_reply(
      PendingRequest pending, std::string_view module, std::string_view method,
      std::optional<std::chrono::steady_clock::time_point> deadline);
  // One compact JSON line to the child's standard input.
  std::expected<void, DaemonError> write_line(const Json& value);
  // A timeout that cannot be represented as a deadline waits without a limit.
  std::expected<Json, DaemonError> request_with_timeout(std::string_view module, std::string_view method,
                                                        std::optional<Json> params,
                                                        std::uint64_t timeout_secs);
  // 30 s.
  std::expected<Json, DaemonError> request(std::string_view module, std::string_view method,
                                           std::optional<Json> params = std::nullopt);
  // Typed calls. "Starts first" calls run `ensure_running` before sending; all wait 30 s.
  // screenshot "capture-area"; a failed request comes back as "capture-area failed: {}" around its error.
  std::expected<void, DaemonError> capture_area(const CaptureAreaRequest& request);
  // Never fails: logs "[window-selector] list failed: {}" and gives an empty list.
  std::vector<WindowInfo> list_windows();
  // media-devices "list" for the kinds in the order given.
  std::expected<MediaDeviceLists, DaemonError> list_media_devices(const std::vector<MediaDeviceKind>& kinds);
  std::expected<void, DaemonError> camera_preview_show(const CameraPreviewRequest& request);
  std::expected<void, DaemonError> camera_preview_hide();
  // "show", "hide", "update", "setContentProtection".
  std::expected<void, DaemonError> camera_preview_call(std::string_view method, std::optional<Json> params);
  // "show" when `visible`, else "hide".
  std::expected<void, DaemonError> desktop_helper_call(bool visible);
  // desktop-wallpaper "get": the desktop background as a file path or a data URL.
  std::expected<DesktopWallpaperResult, DaemonError> desktop_wallpaper();
  // print "image": the daemon checks and decodes the PNG, answers, and only then shows its print dialog.
  std::expected<void, DaemonError> print_image(const PrintImageRequest& request);
  // "pause", "resume", "stop", "status", "setMicrophone", "setSystemAudio", "setCamera".
  std::expected<void, DaemonError> screen_recorder_call(std::string_view method, std::optional<Json> params);
  // {"enabled": flag} to a screen-recorder method ("setSystemAudio", "setCamera").
  std::expected<void, DaemonError> recorder_toggle(std::string_view method, bool enabled);

 private:
  using ReadyChannel = OneSlotChannel<ReadySignal>;
  using ReplyChannel = OneSlotChannel<DaemonReply>;

  explicit DaemonClient(DaemonCommand command);

  static void read_daemon_output(ReadyChannel::Sender ready, std::shared_ptr<DaemonClient> self,
                                 platform::UniqueFd stdout_pipe);
  static void watch_daemon_exit(ReadyChannel::Sender ready, std::shared_ptr<DaemonClient> self, int pid,
                                std::optional<platform::ProcessEndWatch> end);
  void restart_daemon_after_exit();
  void unsubscribe(std::uint64_t id);
  bool stdin_held();
  // `request_with_timeout` keeping the keys that repeated inside the result, for the typed readers.
  std::expected<ParsedJson, DaemonError> request_parsed(std::string_view module, std::string_view method,
                                                        std::optional<Json> params,
                                                        std::uint64_t timeout_secs);
  // A typed call that starts the daemon first when asked to and discards the reply's value.
  enum class StartFirst { No, Yes };
  std::expected<void, DaemonError> call_discarding_result(StartFirst start, std::string_view module,
                                                          std::string_view method,
                                                          std::optional<Json> params);
  // A typed call that starts the daemon first and reads the reply's value with `read` (a result reader of
  // daemon_results.h, whose error becomes the call's). Defined beside the typed calls that use it.
  template <class Reader>
  auto call_reading(std::string_view module, std::string_view method, std::optional<Json> params, Reader read)
      -> std::expected<typename std::invoke_result_t<Reader, const ParsedJson&>::value_type, DaemonError>;

  friend class DaemonEventSubscription;

  const std::filesystem::path program_;
  const std::vector<std::string> arguments_;

  // Filled only while `spawn` waits for readiness, so that `shutdown` can wake it.
  std::mutex ready_lock_;
  std::optional<ReadyChannel::Sender> ready_sender_;  // guarded by ready_lock_

  // The running child; emptied by the watchdog when it ends, by `spawn` when it fails, by `shutdown`.
  std::mutex child_lock_;
  std::optional<platform::ChildProcess> child_;  // guarded by child_lock_

  // Write end of the child's standard input; a whole line is written under the lock.
  std::mutex stdin_lock_;
  platform::UniqueFd stdin_pipe_;  // guarded by stdin_lock_

  // Requests waiting for their reply, by id; the reader takes an entry to answer it.
  std::mutex pending_lock_;
  std::unordered_map<std::string, ReplyChannel::Sender> pending_;  // guarded by pending_lock_

  std::atomic<std::uint64_t> request_counter_{1};

  std::mutex listener_lock_;
  std::map<std::uint64_t, std::shared_ptr<const DaemonEventListener>>
      listeners_;  // guarded by listener_lock_
  std::atomic<std::uint64_t> next_listener_id_{1};

  // Automatic restarts since the last successful start.
  std::atomic<std::uint32_t> restart_attempts_{0};

  // Serialises starting and shutting down; the outermost lock.
  std::mutex spawn_lock_;
  // Set once by `shutdown`, never cleared.
  std::atomic<bool> shutting_down_{false};
};

}  // namespace kestrova
