#pragma once
// The one application world (a Qt application object, the context, its windows) a window benchmark program
// shares: made on first use, and torn down by `run_window_benchmarks` before the process exits, since Qt's
// window teardown needs its thread-local state, which is gone by the time static objects are destroyed.

#include <memory>

#include <benchmark/benchmark.h>

namespace kestrova::bench {

template <class World>
std::unique_ptr<World>& world_slot() {
  static std::unique_ptr<World> shared;
  return shared;
}

template <class World>
World& shared_world() {
  auto& slot = world_slot<World>();
  if (!slot) slot = std::make_unique<World>();
  return *slot;
}

// The program's main: runs the benchmarks the command line names, then tears the world down.
template <class World>
int run_window_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  world_slot<World>().reset();
  benchmark::Shutdown();
  return 0;
}

}  // namespace kestrova::bench
