// One music collection in a project with 1,000 retention records (500 files the saved state names, 500
// second names of those files, kept through their identity) and 50 session files of ended processes,
// which the collection prunes (they are planted again between runs, untimed).

#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/video/music_retention.h"
#include "app/video/project/editor_state.h"
#include "common/json/json.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

void BM_CollectUnreferencedMusic(benchmark::State& state) {
  test::TempDir temp;
  const fs::path project = temp.path() / "bench.kestrova";
  const fs::path music = project / "music";
  const fs::path sessions = project / ".kestrova-music-sessions";
  fs::create_directories(music);
  fs::create_directories(sessions);
  VideoEditorState editor;
  editor.saved_at = "2024-05-01T10:00:00Z";
  editor.segments.push_back(Segment::full(600.0));
  for (int i = 0; i < 500; ++i) {
    const std::string name = fmt::format("track-{:03}.mp3", i);
    std::ofstream(music / name) << "ID3";
    fs::create_hard_link(music / name, music / fmt::format("alias-{:03}.mp3", i));
    MusicTrack track;
    track.id = fmt::format("music-{}", i);
    track.file_name = name;
    editor.music_tracks.push_back(std::move(track));
    if (!record_retained_music(project, name) ||
        !record_retained_music(project, fmt::format("alias-{:03}.mp3", i))) {
      state.SkipWithError("could not note the music");
      return;
    }
  }
  std::ofstream(project / "state.json") << to_pretty_json(serialize_editor_state(editor), 2);
  std::uint32_t pid_max = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 50; ++i) {
      std::ofstream(sessions / fmt::format("session-{}-{}-{}.json", pid_max, i, i))
          << fmt::format(R"({{"pid":{}}})", pid_max);
    }
    state.ResumeTiming();
    collect_unreferenced_music(project, std::nullopt);
  }
  if (!fs::is_empty(sessions)) state.SkipWithError("the sessions of ended processes were not pruned");
  if (std::distance(fs::directory_iterator(music), fs::directory_iterator()) != 1000) {
    state.SkipWithError("a referenced music file was deleted");
  }
}
BENCHMARK(BM_CollectUnreferencedMusic)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova
