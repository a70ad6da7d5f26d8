/*
 * Turns the trace file into entries, reading it from the start on each call and keeping nothing
 * between calls. wait_for_trace repeats that read every 20 ms until a line matches, and a file
 * that does not exist yet simply gives no lines, so waiting may begin before the application
 * writes.
 */
#include "support/app_trace.h"

#include <fstream>
#include <thread>

namespace kestrova::test {

std::vector<AppTraceLine> read_app_trace(const std::filesystem::path& file) {
  std::vector<AppTraceLine> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find(' ');
    if (first == std::string::npos) continue;
    const auto second = line.find(' ', first + 1);
    // "120 shown main window" gives 120 ns, "shown" and "main window"; "120 shown" gives an empty
    // detail. Text before the first space that is not a number makes stoll throw.
    AppTraceLine entry{
        .at = std::chrono::nanoseconds(std::stoll(line.substr(0, first))),
        .kind = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1),
        .detail = second == std::string::npos ? std::string() : line.substr(second + 1),
    };
    lines.push_back(std::move(entry));
  }
  return lines;
}

std::optional<AppTraceLine> wait_for_trace(const std::filesystem::path& file, std::string_view kind,
                                           std::optional<std::string_view> detail,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const AppTraceLine& line : read_app_trace(file)) {
      if (line.kind == kind && (!detail || line.detail == *detail)) return line;
    }
    // Checked after the read, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> trace_texts(const std::filesystem::path& file) {
  std::vector<std::string> texts;
  for (const AppTraceLine& line : read_app_trace(file)) {
    texts.push_back(line.detail.empty() ? line.kind : line.kind + " " + line.detail);
  }
  return texts;
}

}  // namespace kestrova::test
