#pragma once
// A message box with one OK button that callers can wait for without blocking: the event loop keeps
// running while it is open (no nested loop), and the returned future finishes when the user dismisses it.
//
// Main thread only.

#include <cstdint>
#include <string>

#include <QFuture>

class QMessageBox;

namespace kestrova {

enum class MessageLevel : std::uint8_t { Information, Warning, Error };

QFuture<void> show_message_dialog(const std::string& title, const std::string& message, MessageLevel level);

}  // namespace kestrova
