#pragma once
// The last step of every published screenshot: the preview or the editor, the clipboard and the history,
// as the settings say at the start of the delivery. The file is never modified.
//
// Threads: the delivery object and every step that touches windows, the clipboard or its own fields run on
// the main thread; reading and decoding the file and writing the history run on background threads and
// come back with `post_to_main_thread`. History writes of concurrent deliveries run one after another in
// delivery order: each waits until its predecessor's completion channel closes. The clipboard ends with
// the most recently started copy: its sequence number is taken before the read and compared after it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/config/settings_config.h"
#include "app/history/history_store.h"
#include "app/history/trim_notice.h"
#include "app/render/images.h"
#include "app/system/notifications.h"
#include "common/sync/one_slot_channel.h"
#include "platform/fs/atomic_file.h"

namespace kestrova {

struct AppContext;

// A channel that only ever closes: its receiver learns that a step is finished.
using CompletionChannel = OneSlotChannel<bool>;

struct DeliverySettings {
  bool capture_to_clipboard = false;
  bool auto_copy_to_clipboard = false;
  bool show_preview = false;
  bool history_enabled = false;
  double max_items = 0;
  bool show_deletion_notifications = false;
  [[nodiscard]] static DeliverySettings from(const SettingsConfig& settings);
};

// One delivery's place in the history chain.
struct HistoryWriteTicket {
  CompletionChannel::Sender own;
  std::optional<CompletionChannel::Receiver> previous_tail;
  std::uint64_t max_items = 0;
};

// What delivery reaches of other pieces. Tests bind fakes.
struct DeliveryServices {
  std::function<void(AppContext&)> close_idle_preview;
  // The receiver closes once the delivery's history and clipboard steps are done.
  std::function<void(AppContext&, std::filesystem::path, std::optional<CompletionChannel::Receiver>)>
      show_capture;
  std::function<void(AppContext&, std::filesystem::path,
                     std::expected<render::DecodedImage, render::ImageDecodeError>)>
      open_editor;
  std::function<void(std::string png_bytes)> write_clipboard;
  // Background thread.
  std::function<std::expected<std::string, platform::IoError>(const std::filesystem::path&)> read_bytes;
  std::shared_ptr<HistoryStore> history;
};

// The application's services: the clipboard through Qt, the history store of the configuration folder, the
// preview and editor seams of the shell.
[[nodiscard]] DeliveryServices default_delivery_services(const std::filesystem::path& config_dir);

// The history entry of a delivered screenshot: a new token, the current time, the path as UTF-8.
[[nodiscard]] HistoryItem screenshot_history_item(const std::filesystem::path& final_path);

class CaptureDelivery : public std::enable_shared_from_this<CaptureDelivery> {
 public:
  // `context` outlives the delivery object.
  [[nodiscard]] static std::shared_ptr<CaptureDelivery> create(AppContext& context,
                                                               DeliveryServices services);

  // Runs the delivery of `final_path`; `done` runs on the main thread after its last step.
  void deliver_capture(std::filesystem::path final_path, std::function<void()> done = {});

  // Appends a history write to the chain.
  [[nodiscard]] HistoryWriteTicket queue_history_write(std::uint64_t max_items);

 private:
  struct Run;
  CaptureDelivery(AppContext& context, DeliveryServices services);
  void advance(const std::shared_ptr<Run>& run);
  template <class Work, class Then>
  void in_background(Work work, Then then);

  // Tells the captures a trim removed, in place of the notice of the trims before while it is on screen.
  void tell_trimmed(std::span<const HistoryItem> deleted);

  AppContext& context_;
  DeliveryServices services_;
  std::optional<CompletionChannel::Receiver> history_tail_;
  std::uint64_t clipboard_sequence_ = 0;
  // Main thread: the trims told by the notice in `trim_notice_`, made at the first trim told.
  TrimmedCaptures trimmed_;
  std::unique_ptr<NoticeSlot> trim_notice_;
};

}  // namespace kestrova
