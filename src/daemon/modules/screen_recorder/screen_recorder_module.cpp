/*
 * Turns recorder requests into commands for a worker thread, and the worker's replies into answers
 * and events. A start creates the channels, a waiter thread and the worker; the waiter answers
 * when the worker's first message arrives. Pause, resume and device changes block the calling
 * thread for a limited time, while a stop leaves its wait to another thread. Phase, state,
 * generation and command sender sit in one shared struct under its lock, which is released before
 * any wait on a reply channel.
 */
#include "daemon/modules/screen_recorder/screen_recorder_module.h"

#include <chrono>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "common/contract/requests.h"
#include "daemon/capture/image_files.h"
#include "daemon/recorder/recording_worker.h"
#include "platform/memory/release_memory.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

using StartMessage = std::expected<RecorderStatus, ModuleError>;

// A reply later than these limits is reported as an error, but the command has already been sent
// and may still take effect.
constexpr auto kPauseReplyLimit = std::chrono::seconds(5);
constexpr auto kChangeReplyLimit = std::chrono::seconds(15);
// How long the daemon's exit waits for the recording in progress to be finalised and published; the
// daemon's exit deadline leaves room for it.
constexpr auto kExitStopLimit = std::chrono::seconds(8);

HandlerOutcome error_outcome(const ModuleError& e) {
  return HandlerOutcome::error(std::string(e.code), e.message);
}

HandlerOutcome state_refusal(std::string_view verb, RecorderStateKind state) {
  return error_outcome(
      ModuleError::invalid_state(fmt::format("Cannot {}: recorder is {}", verb, recorder_state_name(state))));
}

Json status_result(std::string_view message, const RecorderStatus& status) {
  Json j = Json::object();
  j["success"] = true;
  j["state"] = std::string(recorder_state_name(status.state));
  j["message"] = std::string(message);
  j["duration"] = status.duration;
  return j;
}

Json optional_path(const std::optional<std::string>& p) {
  return p ? Json(*p) : Json(nullptr);
}

// The four optional tracks come out as null when absent, so their keys are present in each
// response; `cameraTrackMissing` is added only when it is true.
Json stop_response(const RecorderStopResult& r) {
  Json j = Json::object();
  j["success"] = true;
  j["state"] = "idle";
  j["message"] = "Recording stopped";
  j["outputPath"] = r.output_path;
  j["cursorPath"] = r.cursor_path;
  j["cameraPath"] = optional_path(r.camera_path);
  j["keysPath"] = optional_path(r.keys_path);
  j["systemAudioPath"] = optional_path(r.system_audio_path);
  j["micAudioPath"] = optional_path(r.mic_audio_path);
  j["duration"] = r.duration;
  if (r.camera_track_missing) j["cameraTrackMissing"] = true;
  return j;
}

// The worker's command sender when the phase is active and the state one of the accepted ones.
std::expected<ChannelSender<RecorderCommand>, HandlerOutcome> active_worker(RecorderState& s,
                                                                            std::string_view verb,
                                                                            bool accept_recording,
                                                                            bool accept_paused) {
  // The sender is copied under the lock and used after its release, so waiting for a reply does
  // not hold up other requests. The phase may change in between, and callers must therefore handle
  // a failed send and a missing reply.
  std::lock_guard guard(s.lock);
  bool ok = s.phase == RecorderPhase::Active && s.command_sender &&
            ((accept_recording && s.state == RecorderStateKind::Recording) ||
             (accept_paused && s.state == RecorderStateKind::Paused));
  if (!ok) return std::unexpected(state_refusal(verb, s.state));
  return *s.command_sender;
}

void run_start_waiter(ScreenRecorderServices services, ChannelReceiver<StartMessage> start,
                      ChannelReceiver<ModuleError> notices, SharedRecorderState state,
                      std::uint64_t generation, std::string id, std::string output_path) {
  // Waits without a limit for the worker's first message. A closed channel means the worker went
  // away, an error is passed on as the answer, and a status becomes the answer followed by the
  // started event.
  std::optional<StartMessage> first = start.receive();
  if (!first) {
    services.answer_error(id, "START_FAILED", "Recorder worker stopped before the first frame");
    return;
  }
  if (!*first) {
    services.answer_error(id, first->error().code, first->error().message);
    return;
  }
  Json result = Json::object();
  result["success"] = true;
  result["state"] = std::string(recorder_state_name((*first)->state));
  result["message"] = "Recording started";
  result["outputPath"] = output_path;
  if (!(*first)->warning.empty()) result["warning"] = (*first)->warning;
  services.answer(id, std::move(result));
  Json data = Json::object();
  data["outputPath"] = output_path;
  if (!(*first)->warning.empty()) data["warning"] = (*first)->warning;
  services.send_event("screen-recorder:started", std::move(data));

  // The thread then stays for the length of the recording to pass on at most one notice as an
  // error event; a channel closed without one ends it quietly.
  std::optional<ModuleError> notice = notices.receive();
  if (!notice) return;
  {
    std::lock_guard guard(state->lock);
    if (state->generation != generation) return;  // a newer recording has started
  }
  Json error = Json::object();
  error["code"] = std::string(notice->code);
  error["message"] = notice->message;
  services.send_event("screen-recorder:error", std::move(error));
}

// One stop asked for has been answered: the daemon may now exit.
void stop_done(RecorderState& state) {
  // Changing the count under the lock keeps finish_at_exit from missing the wake-up between its
  // check and its wait. Each increment in stop() is matched by one call, from the waiter or, if
  // that thread could not start, from stop() itself.
  std::lock_guard guard(state.lock);
  --state.stops_unanswered;
  state.stop_answered.notify_all();
}

void run_stop_waiter(ScreenRecorderServices services,
                     ChannelReceiver<std::expected<RecorderStopResult, ModuleError>> reply, std::string id,
                     SharedRecorderState state) {
  // No time limit here, as finalising may take long; if the worker goes away, the closed channel
  // ends the wait.
  auto answer = reply.receive();
  if (!answer) {
    services.answer_error(id, "STOP_FAILED", "Recorder worker stopped before finalizing the recording");
  } else if (!*answer) {
    services.answer_error(id, answer->error().code, answer->error().message);
  } else {
    services.answer(id, stop_response(**answer));
    services.send_event("screen-recorder:stopped", (*answer)->to_json());
  }
  // Counted only after the answer and the event are sent, because finish_at_exit stops waiting
  // once the count is zero. The memory release comes afterwards so that an exit is not held up by
  // it.
  stop_done(*state);
  if (services.release_memory) services.release_memory();
}

}  // namespace

// The first failing check decides the error, and options are built only when all have passed. It
// uses no recorder state, so start() can run it, disk checks included, before taking the lock.
std::expected<RecordingOptions, HandlerError> check_start_request(const Request& request) {
  if (!request.params || !request.params->is_object())
    return std::unexpected(invalid_params("start requires params"));
  // Tested before parsing so that a missing path gets this message; an empty one gets the same
  // message after parsing.
  if (!request.params->contains("outputPath"))
    return std::unexpected(invalid_params("outputPath is required"));
  auto read = ScreenRecorderStartRequest::from_params(*request.params);
  if (!read) return std::unexpected(invalid_params(std::move(read).error()));
  const ScreenRecorderStartRequest& r = *read;
  if (r.output_path.empty()) return std::unexpected(invalid_params("outputPath is required"));
  if (auto message = r.validate()) return std::unexpected(invalid_params(std::move(*message)));
  // An area counts only when all four numbers are given, and with one the display id is neither
  // checked nor passed on.
  const bool has_area = r.x && r.y && r.width && r.height;
  if (has_area) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // Added in 64 bits because a 32-bit sum could overflow: x = 2147483647 with width 1 gives
    // 2147483648, one above the limit, and is refused.
    if (std::int64_t{*r.x} + *r.width > kMax || std::int64_t{*r.y} + *r.height > kMax) {
      return std::unexpected(invalid_params("capture area is outside the supported coordinate range"));
    }
  }
  auto as_handler_error = [](const ModuleError& e) { return HandlerError{std::string(e.code), e.message}; };
  if (r.ios_device_id) {
    return std::unexpected(
        as_handler_error(ModuleError::configuration_error("iOS device recording is not supported on Linux")));
  }
  auto parent = output_parent_dir(r.output_path);
  if (!parent) return std::unexpected(as_handler_error(parent.error()));
  std::error_code ec;
  // The error-code form does not throw on a file system error; a folder that cannot be examined
  // counts as missing.
  if (parent->empty() || !std::filesystem::is_directory(*parent, ec)) {
    return std::unexpected(
        as_handler_error(ModuleError::configuration_error("outputPath parent directory does not exist")));
  }
  auto names = recording_file_names(r.output_path);
  if (!names) return std::unexpected(as_handler_error(names.error()));
  for (const std::string& name : *names) {
    // symlink_status does not follow links, so a dangling link also counts as taken. Each name
    // derived from the output path is tested, not just the path itself.
    if (std::filesystem::exists(std::filesystem::symlink_status(name, ec))) {
      return std::unexpected(as_handler_error(ModuleError::configuration_error(
          fmt::format("outputPath is taken: {} already exists; choose a new name or folder", name))));
    }
  }
  if (r.window_id && *r.window_id == 0) return std::unexpected(invalid_params("windowId is not a window"));
  // X window ids are 32 bits; a larger one cut down would name some other window.
  if (r.window_id && *r.window_id > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(invalid_params("windowId is outside the supported range"));
  // 2147483647 is the largest value the cast to int32 below can hold. The id is judged only where
  // it will be used, so a larger one is ignored when an area or a window is given.
  if (!has_area && !r.window_id && r.display_id && *r.display_id > 2147483647u) {
    return std::unexpected(invalid_params("displayId is outside the supported range"));
  }
  RecordingOptions o;
  o.window_id = r.window_id;
  o.output_path = r.output_path;
  o.mic_device_id = r.mic_device_id;
  o.mic_device_name = r.mic_device_name;
  o.camera_device_id = r.camera_device_id;
  o.camera_device_name = r.camera_device_name;
  if (!has_area && !r.window_id && r.display_id) o.display_id = static_cast<std::int32_t>(*r.display_id);
  if (has_area) o.area = RecordingArea{*r.x, *r.y, *r.width, *r.height};
  o.frame_rate = r.frame_rate;
  o.include_audio = r.include_audio;
  o.mic_enabled = r.mic_enabled;
  o.camera_enabled = r.camera_enabled;
  o.keyboard_enabled = r.keyboard_enabled;
  return o;
}

ScreenRecorderModule::ScreenRecorderModule(ScreenRecorderServices services)
    : services_(std::move(services)), state_(std::make_shared<RecorderState>()) {}

// Destroying the module can block for about kExitStopLimit. The wait runs in the body, while
// services_ and state_ still exist.
ScreenRecorderModule::~ScreenRecorderModule() {
  finish_at_exit();
}

void ScreenRecorderModule::finish_at_exit() {
  // One deadline covers both waits, first for stops that clients asked for, then for the stop sent
  // here. If the first takes 3 of the 8 seconds, 5 remain for the second.
  const auto deadline = std::chrono::steady_clock::now() + kExitStopLimit;
  auto reply = make_channel<std::expected<RecorderStopResult, ModuleError>>();
  bool stopping = false;
  {
    std::unique_lock guard(state_->lock);
    if (state_->command_sender &&
        (state_->phase == RecorderPhase::Starting || state_->phase == RecorderPhase::Active)) {
      // As a stop would; one sent while the start is pending takes effect after the first frame.
      stopping =
          state_->command_sender->send(RecorderCommand{RecorderCommand::Stop{std::move(reply.sender)}});
      // Leaving Starting or Active makes any later start or stop be refused. If the send fails,
      // nothing changes and there is no reply to wait for.
      if (stopping) {
        state_->phase = RecorderPhase::Stopping;
        state_->state = RecorderStateKind::Idle;
      }
    }
    // A stop asked for just before is answered before the daemon goes.
    state_->stop_answered.wait_until(guard, deadline, [&] { return state_->stops_unanswered == 0; });
  }
  if (!stopping) return;
  auto answer = reply.receiver.receive(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  if (!answer) return;  // not finished in time: the partial files stay for a later recovery
  // No request is waiting for this stop, so its result goes out as an event only.
  if (*answer) {
    services_.send_event("screen-recorder:stopped", (*answer)->to_json());
    return;
  }
  Json error = Json::object();
  error["code"] = std::string(answer->error().code);
  error["message"] = answer->error().message;
  services_.send_event("screen-recorder:error", std::move(error));
}

HandlerOutcome ScreenRecorderModule::handle(const Request& request) {
  const std::string& m = request.method;
  if (m == "start") return start(request);
  if (m == "pause") return pause_or_resume(request, true);
  if (m == "resume") return pause_or_resume(request, false);
  if (m == "stop") return stop(request);
  if (m == "status") {
    // Answered from the shared state without asking the worker, so it works in every phase, with
    // the duration last stored there.
    std::lock_guard guard(state_->lock);
    Json j = Json::object();
    j["state"] = std::string(recorder_state_name(state_->state));
    j["duration"] = state_->duration;
    return HandlerOutcome::result(std::move(j));
  }
  if (m == "setMicrophone" || m == "setSystemAudio" || m == "setCamera") return change(request);
  return unknown_method_error(m);
}

// Checks the request, claims the recorder by moving the phase to Starting, then starts the waiter
// and after it the worker. Once the waiter runs, the answer is its job, so the outcome from there
// on is deferred even if the worker fails to start.
HandlerOutcome ScreenRecorderModule::start(const Request& request) {
  auto checked = check_start_request(request);
  if (!checked) return HandlerOutcome::error(checked.error().code, checked.error().message);

  auto commands = make_channel<RecorderCommand>();
  auto start_channel = make_channel<StartMessage>();
  auto notice_channel = make_channel<ModuleError>();
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(state_->lock);
    // The phase decides, not the state: the state is Idle during Starting and Stopping as well, so
    // testing it would let a second start in.
    if (state_->phase != RecorderPhase::Idle) {
      return state_refusal("start", state_->state);
    }
    // Raised with each accepted start, so that a late notice from an older recording can be told
    // from the current one. The same number is given to reset_recorder_state.
    generation = ++state_->generation;
    state_->phase = RecorderPhase::Starting;
    state_->duration = 0;
    state_->state = RecorderStateKind::Idle;
    state_->command_sender.reset();
    state_->command_sender.emplace(std::move(commands.sender));
  }
  auto reset = [&] { reset_recorder_state(*state_, generation); };

  // The waiter first: when the worker cannot start, its closed start channel becomes START_FAILED.
  std::string output_path = checked->output_path;
  auto waiter = services_.start_thread(
      "recorder-start", [services = services_, start_rx = std::move(start_channel.receiver),
                         notice_rx = std::move(notice_channel.receiver), state = state_, generation,
                         id = request.id, output_path]() mutable {
        run_start_waiter(std::move(services), std::move(start_rx), std::move(notice_rx), std::move(state),
                         generation, std::move(id), std::move(output_path));
      });
  if (!waiter) {
    // The claim made above has to be undone, or the phase would stay at Starting and each later
    // start would be refused. No waiter exists, so the error is returned directly.
    reset();
    return error_outcome(
        ModuleError::start_failed(fmt::format("Failed to start the recorder: {}", waiter.error())));
  }
  // The request options move in here, which is why the waiter was given its own copy of the output
  // path. The start and notice senders move in too, so the waiter's channels close when the worker
  // lets go of them.
  RecorderWorkerArgs args{std::move(*checked),
                          state_,
                          generation,
                          std::move(commands.receiver),
                          std::move(start_channel.sender),
                          std::move(notice_channel.sender),
                          std::make_shared<std::atomic<bool>>(false),
                          nullptr};
  auto worker = services_.start_thread(
      "recorder-worker",
      [run = services_.run_worker, args = std::move(args)]() mutable { run(std::move(args)); });
  if (!worker) reset();  // the waiter answers START_FAILED as the start channel closed
  return HandlerOutcome::deferred();
}

HandlerOutcome ScreenRecorderModule::pause_or_resume(const Request& request, bool pause) {
  std::string_view verb = pause ? "pause" : "resume";
  // The two flags are opposites: a pause is accepted only while recording, a resume only while
  // paused.
  auto sender = active_worker(*state_, verb, pause, !pause);
  if (!sender) return std::move(sender).error();
  auto reply = make_channel<std::expected<RecorderStatus, ModuleError>>();
  RecorderCommand command = pause ? RecorderCommand{RecorderCommand::Pause{std::move(reply.sender)}}
                                  : RecorderCommand{RecorderCommand::Resume{std::move(reply.sender)}};
  if (!sender->send(std::move(command))) {
    return error_outcome(ModuleError::capture_error("Recorder worker is unavailable"));
  }
  auto answer = reply.receiver.receive(kPauseReplyLimit);
  if (!answer) {
    return error_outcome(ModuleError::capture_error(fmt::format("Recorder did not {} in time", verb)));
  }
  if (!*answer) return error_outcome(answer->error());
  // The answer is sent here so that it precedes the event; returning it as the result would put
  // the event first. The deferred outcome below then tells the router that the answer is not in
  // the return value.
  services_.answer(request.id, status_result(pause ? "Recording paused" : "Recording resumed", **answer));
  Json data = Json::object();
  data["duration"] = (*answer)->duration;
  services_.send_event(pause ? "screen-recorder:paused" : "screen-recorder:resumed", std::move(data));
  return HandlerOutcome::deferred();
}

HandlerOutcome ScreenRecorderModule::stop(const Request& request) {
  auto reply = make_channel<std::expected<RecorderStopResult, ModuleError>>();
  {
    std::lock_guard guard(state_->lock);
    // A stop while the start is pending is queued: the worker stops that recording once it has started
    // (or answers the start's error), so the recording never runs on unasked.
    const bool starting = state_->phase == RecorderPhase::Starting;
    bool ok = state_->command_sender && (starting || (state_->phase == RecorderPhase::Active &&
                                                      (state_->state == RecorderStateKind::Recording ||
                                                       state_->state == RecorderStateKind::Paused)));
    if (!ok) return state_refusal("stop", state_->state);
    // Phase and state change under the same lock as the send, so a second stop arriving now is
    // refused and cannot be queued behind this one.
    state_->phase = RecorderPhase::Stopping;
    state_->state = RecorderStateKind::Idle;
    if (!state_->command_sender->send(RecorderCommand{RecorderCommand::Stop{std::move(reply.sender)}})) {
      // A failed send leaves no one to finish this recording, so the state goes back to idle here
      // and a new start is possible.
      state_->phase = RecorderPhase::Idle;
      state_->duration = 0;
      state_->command_sender.reset();
      return error_outcome(ModuleError::capture_error("Recorder worker is unavailable"));
    }
    // Raised only once a stop is really queued. From here each path must reach stop_done() once,
    // or finish_at_exit would wait until its deadline for nothing.
    ++state_->stops_unanswered;
  }
  auto waiter = services_.start_thread("recorder-stop", [services = services_, rx = std::move(reply.receiver),
                                                         id = request.id, state = state_]() mutable {
    run_stop_waiter(std::move(services), std::move(rx), std::move(id), std::move(state));
  });
  if (!waiter) {
    stop_done(*state_);
    // The worker still publishes; only the answer is lost, so say so rather than leave the caller waiting.
    return error_outcome(
        ModuleError::stop_failed(fmt::format("Failed to wait for the recorder: {}", waiter.error())));
  }
  return HandlerOutcome::deferred();
}

HandlerOutcome ScreenRecorderModule::change(const Request& request) {
  const std::string& m = request.method;
  std::string_view verb = m == "setMicrophone"    ? "change the microphone"
                          : m == "setSystemAudio" ? "change system audio"
                                                  : "change the camera";
  // Missing params are passed on as a JSON null, so the request parsers judge them and no separate
  // check is needed here.
  const Json null_params;
  const Json& params = request.params ? *request.params : null_params;
  auto reply = make_channel<std::expected<Done, ModuleError>>();
  std::optional<RecorderCommand> command;
  bool enabled = false;
  if (m == "setMicrophone") {
    auto read = ScreenRecorderMicrophoneRequest::from_params(params);
    if (!read) return HandlerOutcome::error(std::string(kInvalidParams), read.error());
    // Read before the request is moved into the command, since the answer needs it later.
    enabled = read->enabled;
    command.emplace(
        RecorderCommand{RecorderCommand::SetMicrophone{std::move(*read), std::move(reply.sender)}});
  } else {
    auto read = ScreenRecorderToggleRequest::from_params(params);
    if (!read) return HandlerOutcome::error(std::string(kInvalidParams), read.error());
    enabled = read->enabled;
    if (m == "setSystemAudio") {
      command.emplace(RecorderCommand{RecorderCommand::SetSystemAudio{enabled, std::move(reply.sender)}});
    } else {
      command.emplace(RecorderCommand{RecorderCommand::SetCamera{enabled, std::move(reply.sender)}});
    }
  }
  // Parsing comes first, so malformed params are reported as such even when nothing is being
  // recorded. Device changes are accepted both while recording and while paused.
  auto sender = active_worker(*state_, verb, true, true);
  if (!sender) return std::move(sender).error();
  if (!sender->send(std::move(*command))) {
    return error_outcome(ModuleError::capture_error("Recorder worker is unavailable"));
  }
  auto answer = reply.receiver.receive(kChangeReplyLimit);
  if (!answer)
    return error_outcome(ModuleError::capture_error(fmt::format("Recorder did not {} in time", verb)));
  if (!*answer) return error_outcome(answer->error());
  Json j = Json::object();
  j["success"] = true;
  // This is the value asked for, not one read back; the worker's reply serves only to tell success
  // from failure.
  j["enabled"] = enabled;
  return HandlerOutcome::result(std::move(j));
}

// None of these functions refers to the module, so the copies held by the waiter threads stay
// usable after it is gone.
ScreenRecorderServices daemon_screen_recorder_services(const DaemonContext& context) {
  ScreenRecorderServices s;
  s.answer = [](std::string_view id, Json result) { Responder::send_success(id, std::move(result)); };
  s.answer_error = [](std::string_view id, std::string_view code, std::string_view message) {
    Responder::send_error(id, code, message);
  };
  s.send_event = [](std::string_view event, std::optional<Json> data) { emit_event(event, std::move(data)); };
  s.start_thread = [](std::string name, std::move_only_function<void()> body) {
    return platform::start_detached_thread(std::move(name), std::move(body));
  };
  s.run_worker = [ui = context.ui_thread()](RecorderWorkerArgs args) {
    // check_start_request leaves `post_ui` unset, so it is filled in here, just before the worker
    // runs. The captured shared pointer keeps the UI thread object alive for as long as the worker
    // can post to it.
    args.options.post_ui = [ui](UiTask task) { ui->post(std::move(task)); };
    run_recorder_worker(std::move(args));
  };
  s.release_memory = platform::release_process_memory;
  return s;
}

}  // namespace kestrova
