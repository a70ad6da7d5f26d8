/*
 * Runs the daemon as a child process and exchanges JSON lines with it over stdin and stdout. spawn
 * starts the child and two threads: one reads its output and routes events to listeners and
 * replies to waiting requests, the other waits for its end, fails the open requests and restarts
 * it. A request registers a reply channel in pending_, writes its line and blocks until a reply, a
 * failure or the deadline. spawn_lock_ is the outermost lock, and child_lock_ is taken before
 * stdin_lock_ where both are held. shutdown sets shutting_down_ first, which keeps new children
 * from being started.
 */
#include "app/daemon/daemon_client.h"

#include <cstdio>
#include <limits>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/expected.h"
#include "common/text/line_reader.h"
#include "common/text/utf8.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(10);
constexpr auto kWatchdogPace = std::chrono::milliseconds(250);  // without a pidfd
// After "quit" the daemon finalises a recording in progress before it exits (its own deadline is 10 s).
constexpr auto kQuitWait = std::chrono::seconds(11);
constexpr auto kQuitPoll = std::chrono::milliseconds(20);
constexpr std::uint64_t kRequestTimeoutSecs = 30;
// Limits automatic restarts in a row; a start that reaches ready sets the count back to 0.
constexpr std::uint32_t kMaxRestartAttempts = 5;

constexpr std::string_view kShuttingDown = "Daemon is shutting down";
constexpr std::string_view kReadyTimedOut = "Daemon ready timeout";

void log_line(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
}

// Starts a detached service thread of a child. One that cannot be started is logged and left out: the start
// then times out, or learns of the child's end from the other thread.
void start_service_thread(std::string name, std::move_only_function<void()> body) {
  if (auto started = platform::start_detached_thread(name, std::move(body)); !started) {
    log_line(fmt::format("[daemon] cannot start {}: {}", name, started.error()));
  }
}

// The reply to a request, from a daemon line that carries an "id".
DaemonReply reply_from_line(ParsedJson line) {
  Json& value = line.value;
  auto success = value.find("success");
  // A missing or non-boolean "success" counts as failure.
  if (success != value.end() && success->is_boolean() && success->get<bool>()) {
    ParsedJson result;
    if (auto it = value.find("result"); it != value.end()) result.value = std::move(*it);
    // Keep the repeated keys inside the result, relative to it.
    constexpr std::string_view prefix = "/result";
    for (JsonDuplicate& d : line.duplicates) {
      std::string_view path = d.object_path;
      // The character after the prefix must end a path segment: "/result/items" becomes "/items"
      // and "/result" becomes "", while "/results" is left out.
      if (path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/')) {
        result.duplicates.push_back(JsonDuplicate{std::string(path.substr(prefix.size())), std::move(d.key)});
      }
    }
    return result;
  }
  // The defaults are replaced one by one, so an error with just a message keeps the unknown code.
  DaemonRpcError error{std::string(kUnknownErrorCode), "Unknown error"};
  if (auto e = value.find("error"); e != value.end() && e->is_object()) {
    if (auto code = e->find("code"); code != e->end() && code->is_string())
      error.code = code->get<std::string>();
    if (auto m = e->find("message"); m != e->end() && m->is_string()) error.message = m->get<std::string>();
  }
  return std::unexpected(std::move(error));
}

}  // namespace

// ---- subscriptions

DaemonEventSubscription& DaemonEventSubscription::operator=(DaemonEventSubscription&& o) noexcept {
  if (this != &o) {
    // Drops the subscription held so far, which would otherwise stay registered with no handle to
    // remove it.
    reset();
    client_ = std::move(o.client_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

// An id of 0 means nothing is subscribed, which makes a second reset or one after a move do
// nothing. The client is held weakly: a subscription does not keep it alive, and once it is gone
// there is no listener left to remove.
void DaemonEventSubscription::reset() {
  if (id_ == 0) return;
  if (auto client = client_.lock()) client->unsubscribe(id_);
  client_.reset();
  id_ = 0;
}

// ---- the client

std::shared_ptr<DaemonClient> DaemonClient::create(DaemonCommand command) {
  // A daemon that ended must give us a write error, not end the application.
  platform::ignore_sigpipe();
  // Shared ownership is required, since spawn calls shared_from_this and subscribe calls
  // weak_from_this.
  return std::shared_ptr<DaemonClient>(new DaemonClient(std::move(command)));
}

DaemonClient::DaemonClient(DaemonCommand command)
    : program_(std::move(command.program)), arguments_(std::move(command.arguments)) {}

// A quick check without spawn_lock_; spawn repeats both tests under it. child_ is set before the
// daemon reports ready, so success here means that a child exists, not that it has finished
// starting.
std::expected<void, DaemonError> DaemonClient::ensure_running() {
  if (shutting_down_) return std::unexpected(DaemonError::message(std::string(kShuttingDown)));
  if (child_alive()) return {};
  return spawn();
}

// Tells whether a child is held, not whether it still runs: one that has ended counts until the
// watchdog clears it.
bool DaemonClient::child_alive() {
  std::lock_guard g(child_lock_);
  return child_.has_value();
}

bool DaemonClient::stdin_held() {
  std::lock_guard g(stdin_lock_);
  return stdin_pipe_.valid();
}

std::expected<void, DaemonError> DaemonClient::spawn() {
  // Held through the whole start, including the wait for ready. A second caller waits here and
  // then finds the first caller's child, which is why both tests are made again below.
  std::lock_guard spawn_guard(spawn_lock_);
  if (shutting_down_) return std::unexpected(DaemonError::message(std::string(kShuttingDown)));
  if (child_alive()) return {};

  auto spawned = platform::ChildProcess::spawn(program_, arguments_);
  if (!spawned) {
    return std::unexpected(DaemonError::message(
        fmt::format("failed to spawn daemon: {}", platform::errno_text(spawned.error()))));
  }
  const int pid = spawned->child.pid();
  // Without pidfds the watchdog looks at the child's state every 250 ms instead.
  auto end_watch = spawned->child.end_watch();
  std::optional<platform::ProcessEndWatch> end;
  if (end_watch) end.emplace(std::move(*end_watch));
  {
    std::lock_guard g(child_lock_);
    // Must be in place before the watchdog starts, which returns at once when child_ is empty or
    // has another pid.
    child_.emplace(std::move(spawned->child));
  }
  {
    std::lock_guard g(stdin_lock_);
    stdin_pipe_ = std::move(spawned->stdin_write);
  }

  auto [sender, receiver] = ReadyChannel::make();
  std::optional<ReadySignal> outcome;  // nullopt: no signal within the wait, or every sender gone
  {
    std::lock_guard g(ready_lock_);
    // shutdown sets the flag and then takes this same lock. So either the flag is seen here, or
    // shutdown finds ready_sender_ and signals through it; a start cannot miss both and sit out
    // the full wait.
    if (shutting_down_) {
      outcome = ReadySignal::ShuttingDown;
    } else {
      ready_sender_ = sender;
    }
  }
  if (!outcome) {
    start_service_thread("daemon-reader", [ready = sender, self = shared_from_this(),
                                           out = std::move(spawned->stdout_read)]() mutable {
      read_daemon_output(std::move(ready), std::move(self), std::move(out));
    });
    start_service_thread("daemon-watchdog",
                         [ready = sender, self = shared_from_this(), pid, end = std::move(end)]() mutable {
                           watch_daemon_exit(std::move(ready), std::move(self), pid, std::move(end));
                         });
    sender.reset();
    auto signal = receiver.receive_until(std::chrono::steady_clock::now() + kReadyTimeout);
    {
      std::lock_guard g(ready_lock_);
      ready_sender_.reset();
    }
    if (signal) outcome = *signal;
  }

  if (outcome == ReadySignal::Ready) {
    restart_attempts_ = 0;
    return {};
  }
  // The watchdog has already cleared the child, the pipe and the waiting requests. This error also
  // tells restart_daemon_after_exit that the new watchdog carries on with the retries.
  if (outcome == ReadySignal::Exited) return std::unexpected(DaemonExitedBeforeReady{});

  const std::string message(outcome == ReadySignal::ShuttingDown ? kShuttingDown : kReadyTimedOut);
  std::optional<platform::ChildProcess> child;
  {
    std::lock_guard g(child_lock_);
    // Taking the child out makes its watchdog return without reporting an exit or restarting, and
    // lets the kill and wait below run without child_lock_.
    child.swap(child_);
  }
  // The watchdog was faster and has cleaned up after an ended child, so this counts as an exit
  // unless a shutdown is under way.
  if (!child) {
    if (!shutting_down_) return std::unexpected(DaemonExitedBeforeReady{});
    fail_pending(message);
    return std::unexpected(DaemonError::message(message));
  }
  {
    std::lock_guard g(stdin_lock_);
    stdin_pipe_.reset();
  }
  (void)child->terminate();
  (void)child->wait();
  child.reset();
  // Other threads may have sent requests while this start was still waiting for ready.
  fail_pending(message);
  return std::unexpected(DaemonError::message(message));
}

// Runs on its own thread until the daemon's output ends. self keeps the client alive that long, so
// dropping the outside references does not destroy it while the daemon runs; shutdown is what ends
// the child.
void DaemonClient::read_daemon_output(ReadyChannel::Sender ready, std::shared_ptr<DaemonClient> self,
                                      platform::UniqueFd stdout_pipe) {
  LineReader reader(platform::fd_byte_source(stdout_pipe.get()));
  std::string line;
  while (reader.next(line) == LineReader::Status::Line) {
    // Text that is not UTF-8 ends the reading, while a line that is not JSON is logged and
    // skipped.
    if (!is_valid_utf8(line)) break;
    std::string_view text = strip_line_ending(line);
    if (trim_unicode_whitespace(text).empty()) continue;

    auto parsed = parse_json(text);
    if (!parsed) {
      log_line(fmt::format("[daemon] Failed to parse: {}", text));
      continue;
    }
    const Json& value = parsed->value;
    if (!value.is_object()) continue;

    // Tested before "id", so a line with both is handled as an event and not as a reply.
    if (auto event = value.find("event"); event != value.end() && event->is_string()) {
      const auto& name = event->get_ref<const std::string&>();
      // Sent before the listeners run, so a slow one does not hold up the start.
      if (name == "system:ready") ready.try_send(ReadySignal::Ready);
      auto data = value.find("data");
      // Listeners run on this thread, and no further line is read until they return. One that
      // waits here for a daemon reply would wait until its request times out.
      self->notify_listeners(name, data != value.end() ? *data : Json());
      continue;
    }
    if (auto id = value.find("id"); id != value.end() && id->is_string()) {
      std::optional<ReplyChannel::Sender> waiter;
      {
        std::lock_guard g(self->pending_lock_);
        // The waiter is taken out under the lock and answered after it is released. An id without
        // an entry, such as that of a timed-out request or of "quit", is ignored.
        if (auto it = self->pending_.find(id->get_ref<const std::string&>()); it != self->pending_.end()) {
          waiter = std::move(it->second);
          self->pending_.erase(it);
        }
      }
      if (waiter) waiter->try_send(reply_from_line(std::move(*parsed)));
    }
  }
}

// Waits for the end of one child, known by pid, then cleans up and restarts. Each successful
// process start gets its own watchdog, so this one finishes after its child is dealt with.
void DaemonClient::watch_daemon_exit(ReadyChannel::Sender ready, std::shared_ptr<DaemonClient> self, int pid,
                                     std::optional<platform::ProcessEndWatch> end) {
  bool woken = false;  // the last round's wait ended because the child ended
  for (;;) {
    // The child's end (or a shutdown, which ends it) wakes the watch, which otherwise sleeps: an idle
    // application takes no CPU. A wake that finds the child still unreaped is followed by a plain pause,
    // never a spin; a wait that fails falls back to the pace.
    if (end && !woken) {
      woken = end->wait_for_end();
      if (!woken) end.reset();
    } else {
      std::this_thread::sleep_for(kWatchdogPace);
      woken = false;
    }
    std::lock_guard g(self->child_lock_);
    if (!self->child_ || self->child_->pid() != pid) return;  // shut down or replaced
    auto ended = self->child_->has_ended();
    // A failed check is treated like a running child: the next round looks again.
    if (!ended || !*ended) continue;
    {
      std::lock_guard s(self->stdin_lock_);
      // Closed before the waiters are failed. A request registers its waiter before it writes, so
      // it either wrote earlier and is failed just below, or it finds the pipe closed and can
      // retry on a new child.
      self->stdin_pipe_.reset();
    }
    self->fail_pending("Daemon exited");
    self->child_.reset();
    break;
  }
  // Matters to a start that is still waiting. It is sent after the cleanup and with child_lock_
  // released, so spawn can return without cleaning up itself.
  ready.try_send(ReadySignal::Exited);
  ready.reset();
  // This event is made here rather than sent by the daemon, and no lock is held, so listeners may
  // call the client.
  self->notify_listeners("system:exit", Json());
  if (!self->shutting_down_) self->restart_daemon_after_exit();
}

void DaemonClient::restart_daemon_after_exit() {
  for (;;) {
    if (shutting_down_) return;
    // fetch_add gives the count before this attempt: n runs from 0 to 4 with waits of 1, 2, 4, 8
    // and 16 seconds, and n = 5 gives up. A later call can still start a daemon, because spawn
    // does not look at the count.
    const std::uint32_t n = restart_attempts_.fetch_add(1);
    if (n >= kMaxRestartAttempts) {
      log_line("[daemon] Max restart attempts reached");
      return;
    }
    const std::uint64_t delay_ms = 1000ull << n;
    log_line(fmt::format("[daemon] Restarting in {}ms (attempt {})", delay_ms, n + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (shutting_down_ || child_alive()) return;  // a call started one meanwhile
    auto started = spawn();
    if (started) {
      restart_attempts_ = 0;
      return;
    }
    log_line(fmt::format("[daemon] restart failed: {}", started.error()));
    // The new child's own watchdog saw that end and runs the next attempt.
    if (started.error().is_exited_before_ready()) return;
  }
}

DaemonEventSubscription DaemonClient::subscribe(DaemonEventListener listener) {
  const std::uint64_t id = next_listener_id_.fetch_add(1);
  {
    std::lock_guard g(listener_lock_);
    // Stored behind a shared pointer so that notify_listeners can keep a listener alive while
    // calling it, even if it is removed meanwhile.
    listeners_.emplace(id, std::make_shared<const DaemonEventListener>(std::move(listener)));
  }
  return DaemonEventSubscription(weak_from_this(), id);
}

void DaemonClient::unsubscribe(std::uint64_t id) {
  std::lock_guard g(listener_lock_);
  listeners_.erase(id);
}

void DaemonClient::notify_listeners(std::string_view event, const Json& data) {
  // Works on a copy taken under the lock, so a listener may subscribe or unsubscribe from within
  // its call. One removed after the copy can still receive this event.
  std::vector<std::shared_ptr<const DaemonEventListener>> listeners;
  {
    std::lock_guard g(listener_lock_);
    listeners.reserve(listeners_.size());
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) (*listener)(event, data);
}

void DaemonClient::fail_pending(std::string_view message) {
  std::unordered_map<std::string, ReplyChannel::Sender> waiters;
  {
    std::lock_guard g(pending_lock_);
    // Swapping empties the map in one step; requests registered afterwards are not touched by this
    // failure.
    waiters.swap(pending_);
  }
  for (auto& [id, waiter] : waiters) {
    // Takes the same path as an error reply from the daemon, so wait_reply needs no special case;
    // the code tells the two apart.
    waiter.try_send(std::unexpected(DaemonRpcError{std::string(kDaemonUnavailable), std::string(message)}));
  }
}

// Asks the daemon to quit, gives it time to finish, then forces the end of whatever is left. It
// can block for the whole grace period, and spawn refuses to start a child afterwards.
void DaemonClient::shutdown() {
  shutting_down_ = true;
  {
    std::lock_guard g(ready_lock_);
    if (ready_sender_) {
      ready_sender_->try_send(ReadySignal::ShuttingDown);
      ready_sender_.reset();
    }
  }
  // A start in progress ends first (the ready signal above cut its wait short); none begins after it,
  // since the flag is set. So the grace below needs no lock.
  bool quit_written = false;
  {
    std::lock_guard spawn_guard(spawn_lock_);
    // The quit request alone has no "params".
    quit_written = write_line(Json{{"id", "quit"}, {"module", "system"}, {"method", "quit"}}).has_value();
  }
  // Without a pipe to write to there is nothing to wait for, and the forced end follows at once.
  if (quit_written) {
    // Waits for the daemon's own exit, so a recording it is finalising is published whole.
    const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
    for (;;) {
      {
        // Released between rounds so that the watchdog can clear child_, which also ends this
        // wait.
        std::lock_guard g(child_lock_);
        if (!child_) break;
        auto ended = child_->has_ended();
        if (!ended || *ended) break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(kQuitPoll);
    }
  }
  std::lock_guard spawn_guard(spawn_lock_);
  std::lock_guard g(child_lock_);
  if (child_) {
    // wait could block for good if the child could not be told to end, so in that case its state
    // is just looked at once.
    if (child_->terminate()) {
      (void)child_->wait();
    } else {
      (void)child_->has_ended();
    }
    child_.reset();
  }
  {
    std::lock_guard s(stdin_lock_);
    stdin_pipe_.reset();
  }
  // Done with or without a child, so that a request still open does not wait for its deadline.
  fail_pending("Daemon stopped");
}

// ---- requests

std::expected<void, DaemonError> DaemonClient::write_line(const Json& value) {
  std::string text;
  text.reserve(128);
  // Serialised before the lock is taken, so a value that cannot be written sends nothing and holds
  // up no other writer.
  if (auto written = append_compact_json(text, value); !written) {
    return std::unexpected(DaemonError::message(written.error().message));
  }
  // Ends the message. Compact JSON escapes line breaks inside strings, so one request is exactly
  // one line.
  text.push_back('\n');
  // Held over the entire write, since lines from two threads would otherwise mix in the pipe.
  std::lock_guard g(stdin_lock_);
  if (!stdin_pipe_.valid()) return std::unexpected(DaemonError::message("Daemon stdin not writable"));
  if (auto sent = platform::write_all(stdin_pipe_.get(), text); !sent) {
    return std::unexpected(DaemonError::message(platform::errno_text(sent.error())));
  }
  return {};
}

// Writes a request and returns the channel for its reply without waiting. A failed write is
// repeated at most once, with the same id, and only when the pipe was closed meanwhile and no
// shutdown has begun.
std::expected<PendingRequest, DaemonError> DaemonClient::send_request(std::string_view module,
                                                                      std::string_view method,
                                                                      std::optional<Json> params) {
  std::string id = fmt::format("req-{}", request_counter_.fetch_add(1));
  // Without parameters, "params" is still sent, as null.
  const Json request{
      {"id", id}, {"module", module}, {"method", method}, {"params", params ? std::move(*params) : Json()}};
  for (int attempt = 0;; ++attempt) {
    // Only look at the slot under its lock: a start takes the spawn lock, which must stay outermost.
    if (!stdin_held() && !shutting_down_) RETURN_IF_ERROR(spawn());

    auto [sender, receiver] = ReplyChannel::make();
    {
      // Registered before the write, because the reader may receive the reply before write_line
      // returns.
      std::lock_guard g(pending_lock_);
      pending_.insert_or_assign(id, std::move(sender));
    }
    auto written = write_line(request);
    if (written) return PendingRequest{std::move(id), std::move(receiver)};
    {
      // Nothing will answer this id, so its entry must not stay behind; a second attempt registers
      // a new channel.
      std::lock_guard g(pending_lock_);
      pending_.erase(id);
    }
    // The daemon's end was handled meanwhile: once more, on a new child.
    if (attempt == 0 && !stdin_held() && !shutting_down_) continue;
    return std::unexpected(
        DaemonError::message(fmt::format("Daemon stdin write failed: {}", written.error())));
  }
}

std::expected<ParsedJson, DaemonError> DaemonClient::wait_reply(
    PendingRequest pending, std::string_view module, std::string_view method,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Without a deadline this waits until a reply comes or the channel closes.
  auto reply = pending.reply.receive_until(deadline);
  if (reply) {
    // Two layers: the outer result says whether something arrived, the inner one whether the
    // daemon reported success.
    if (*reply) return std::move(**reply);
    return std::unexpected(DaemonError(std::move(reply->error())));
  }
  if (reply.error() == ReceiveFailure::TimedOut) {
    {
      std::lock_guard g(pending_lock_);
      pending_.erase(pending.id);  // a late reply is dropped by the reader
    }
    return std::unexpected(DaemonError::message(fmt::format("Request timeout: {}.{}", module, method)));
  }
  return std::unexpected(DaemonError::message(fmt::format("Request dropped: {}.{}", module, method)));
}

// Sends a request and blocks for its reply, keeping the repeated keys found in the result. The
// deadline is set after sending, so a start or a slow write does not use it up.
std::expected<ParsedJson, DaemonError> DaemonClient::request_parsed(std::string_view module,
                                                                    std::string_view method,
                                                                    std::optional<Json> params,
                                                                    std::uint64_t timeout_secs) {
  ASSIGN_OR_RETURN(PendingRequest pending, send_request(module, method, std::move(params)));
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  const auto now = Clock::now();
  // The whole seconds that still fit into the clock. A timeout beyond that, such as the largest
  // 64-bit value, would overflow the addition and therefore means no deadline.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (timeout_secs < static_cast<std::uint64_t>(room)) {
    deadline = now + std::chrono::seconds(static_cast<std::int64_t>(timeout_secs));
  }
  return wait_reply(std::move(pending), module, method, deadline);
}

std::expected<Json, DaemonError> DaemonClient::request_with_timeout(std::string_view module,
                                                                    std::string_view method,
                                                                    std::optional<Json> params,
                                                                    std::uint64_t timeout_secs) {
  ASSIGN_OR_RETURN(ParsedJson reply, request_parsed(module, method, std::move(params), timeout_secs));
  // Passes on the value alone; callers that need the repeated keys use request_parsed.
  return std::move(reply.value);
}

std::expected<Json, DaemonError> DaemonClient::request(std::string_view module, std::string_view method,
                                                       std::optional<Json> params) {
  return request_with_timeout(module, method, std::move(params), kRequestTimeoutSecs);
}

}  // namespace kestrova
