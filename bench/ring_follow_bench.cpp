// How fast the recording ring follows its window: the real daemon under a private Xvfb rings a window
// this program made; each run moves that window and times until the ring window stands at its new place
// (read from the server with GetGeometry). Median and p95 of 100 moves. Aim: within one 60 Hz frame.
// Build with the release preset; run build/release/bench/ring_follow_bench.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <nlohmann/json.hpp>

#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrova::test::Subprocess;
using kestrova::test::SubprocessOptions;
using kestrova::test::XvfbServer;

// Frees a reply with std::free, since xcb hands the caller replies allocated with malloc; a null
// reply is left alone by unique_ptr.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The ring: the root's child whose WM_NAME is the ring's class.
xcb_window_t find_ring(xcb_connection_t* c, xcb_window_t root) {
  // Asks the server for the tree on every call, so a ring created since the last call is found. A
  // return of 0 means no ring yet, as no X window has that id.
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
  if (!tree) return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    // The length 64 counts 32-bit units, so up to 256 bytes of the name come back. Each child
    // costs one round trip.
    Reply<xcb_get_property_reply_t> name(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr),
        &std::free);
    // A child destroyed since the tree was read gives a null reply and is passed over. The
    // property value has no ending zero, so its length is given to the string.
    if (name && std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                            xcb_get_property_value_length(name.get())) == "KestrovaRecordingHighlight")
      return children[i];
  }
  return 0;
}

void BM_RingFollowsAMove(benchmark::State& bench) {
  XvfbServer x(1920, 1080);
  // Declared after the X server, so it is destroyed first, while its display still exists.
  Subprocess daemon({KESTROVA_BINARY, "--daemon"}, SubprocessOptions{x.env(), true});
  auto ready = daemon.read_line(std::chrono::seconds(30));
  if (!x.ok() || !ready) return bench.SkipWithError("no Xvfb or daemon");

  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t client = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->white_pixel};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, client, screen->root, 100, 100, 800, 600, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(c, client);
  // A round trip: its answer means that the server has handled the create and map requests, so the
  // window exists before the daemon is given its id.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  nlohmann::json request{{"id", "ring"},
                         {"module", "recording-overlay"},
                         {"method", "showWindow"},
                         {"params", {{"windowId", client}}}};
  daemon.write(request.dump() + "\n");
  // Skips other output until a line holds the request's id in quotes. The 20 s limit applies to
  // each line, not to the whole wait.
  for (auto line = daemon.read_line(std::chrono::seconds(20)); line;
       line = daemon.read_line(std::chrono::seconds(20)))
    if (line->find("\"ring\"") != std::string::npos) break;
  xcb_window_t ring = 0;
  // Polls without sleeping, for up to 10 s, as the ring need not be in the tree once the answer
  // has arrived.
  for (auto deadline = Clock::now() + std::chrono::seconds(10); !ring && Clock::now() < deadline;)
    ring = find_ring(c, screen->root);
  if (!ring) return bench.SkipWithError("no ring");

  std::vector<double> ms;
  int step = 0;
  for (auto _ : bench) {
    // Runs through 120, 140, ... 480, then 100 at step 20, and starts over. Each place differs
    // from the one before, so a ring that has not moved yet cannot count as arrived.
    const std::int32_t left = 100 + (++step % 20) * 20;
    const std::uint32_t to[] = {static_cast<std::uint32_t>(left), 100};
    const auto start = Clock::now();
    xcb_configure_window(c, client, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
    // Sends the queued move now rather than along with the first geometry query.
    xcb_flush(c);
    // Each look is a round trip to the server, which sets how finely the delay is measured. A ring
    // that does not arrive ends the wait after 2 s, and that time still goes in as a sample.
    for (bool there = false; !there && Clock::now() - start < std::chrono::seconds(2);) {
      Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, ring), nullptr),
                                        &std::free);
      // The ring's x is 2 pixels left of the window's: a window at 120 needs a ring at 118. Only x
      // is compared, because y stays 100.
      there = g && g->x == left - 2;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  bench.counters["median_ms"] = ms[ms.size() / 2];
  // With 100 samples this is index 95, the 96th smallest; the median above is index 50. The min
  // keeps the index inside the vector.
  bench.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  xcb_disconnect(c);
  daemon.close_stdin();
  daemon.wait(std::chrono::seconds(10));
}
// The fixed count gives the percentiles their 100 samples; otherwise the library would choose the
// number of rounds.
BENCHMARK(BM_RingFollowsAMove)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
