#pragma once
// What a private PulseAudio server's null sink plays, recorded from its monitor with parec from
// construction until `stop`, and read back through sox as mono signed 16-bit samples at `rate`.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/poll.h"
#include "support/pulse_server.h"

namespace kestrova::test {

class MonitorRecording {
 public:
  MonitorRecording(const PulseServer& pulse, const std::filesystem::path& dir, int rate)
      : wav_(dir / "monitor.wav"),
        raw_(dir / "monitor.raw"),
        rate_(std::to_string(rate)),
        frames_per_s_(rate) {
    SubprocessOptions options;
    options.env = pulse.env();
    parec_.emplace(
        std::vector<std::string>{find_program("parec"), "-d", "kestrova_null.monitor", "--file-format=wav",
                                 "--rate=" + rate_, "--channels=1", wav_.string()},
        options);
    EXPECT_TRUE(poll([&] { return pulse.records(parec_->pid()); }, std::chrono::seconds(10)))
        << "parec never recorded";
  }

  // Waits until parec has written `seconds` more of the monitor than when called: time heard, not slept.
  bool wait_recorded(double seconds) {
    const double until = recorded_seconds() + seconds;
    return poll([&] { return recorded_seconds() >= until; }, std::chrono::seconds(10),
                std::chrono::milliseconds(5));
  }
  // What parec has written so far, for a caller that waits in its own event loop.
  [[nodiscard]] double recorded_seconds() const {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(wav_, error);
    return error ? 0.0 : static_cast<double>(bytes) / (frames_per_s_ * 2);
  }

  std::vector<std::int16_t> stop() {
    ::kill(parec_->pid(), SIGINT);  // parec closes its file on SIGINT
    parec_->wait(std::chrono::seconds(10));
    const auto converted = run_command({"sox", wav_.string(), "-t", "raw", "-e", "signed", "-b", "16", "-c",
                                        "1", "-r", rate_, raw_.string()});
    EXPECT_EQ(converted.exit_code, 0) << converted.err;
    std::ifstream in(raw_, std::ios::binary);
    std::vector<std::int16_t> samples;
    for (std::int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);) samples.push_back(s);
    return samples;
  }

 private:
  std::filesystem::path wav_, raw_;
  std::string rate_;
  int frames_per_s_;
  std::optional<Subprocess> parec_;
};

// A click starts where the signal rises above about -27 dBFS after at least 40 ms below it (the null sink
// is silent otherwise; a shipped click stays loud for at most 65 ms, never quiet for 25 ms within); its
// peak is the loudest sample in the 60 ms after.
struct Onset {
  double at = 0;  // seconds into the recording
  float peak = 0;
};
inline std::vector<Onset> click_onsets(const std::vector<std::int16_t>& samples, int rate) {
  constexpr int kThreshold = 1500;
  std::vector<Onset> found;
  std::size_t quiet = static_cast<std::size_t>(rate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < kThreshold) {
      ++quiet;
      continue;
    }
    if (quiet >= static_cast<std::size_t>(rate * 40 / 1000)) {
      Onset onset{static_cast<double>(i) / rate, 0};
      for (std::size_t j = i; j < std::min(samples.size(), i + static_cast<std::size_t>(rate * 60 / 1000));
           ++j)
        onset.peak = std::max(onset.peak, std::abs(samples[j]) / 32768.0f);
      found.push_back(onset);
    }
    quiet = 0;
  }
  return found;
}

}  // namespace kestrova::test
