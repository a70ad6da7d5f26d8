/*
 * Pins the exact text of responses and events, which request lines are accepted or refused,
 * whole-line output from several threads, and the codes of module errors. Outgoing records are
 * turned into JSON and compared as one string, so the order of keys counts as well as their
 * values. Requests go the other way, from a line to an id, module, method and optional params. The
 * writer test joins both directions: it writes records to a temporary file and parses them back.
 */
#include "common/wire/wire.h"

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

std::string line_of(const Json& record) { return to_compact_json(record).value(); }

TEST(WireRecords, GoldenLines) {
  EXPECT_EQ(line_of(Response::success("a", Json{{"pong", true}}).to_json()),
            R"({"id":"a","success":true,"result":{"pong":true}})");
  EXPECT_EQ(line_of(Response::error_of("unknown", "PARSE_ERROR", "Failed to parse request").to_json()),
            R"({"id":"unknown","success":false,"error":{"code":"PARSE_ERROR","message":"Failed to parse request"}})");
  // A null result is still written out as a key, not left away.
  EXPECT_EQ(line_of(Response::success("n", nullptr).to_json()), R"({"id":"n","success":true,"result":null})");
  EXPECT_EQ(line_of(Event{"system:ready", Json{{"pid", 4242u}}}.to_json()),
            R"({"event":"system:ready","data":{"pid":4242}})");
  // Absent data drops the key, while the JSON null in the next check keeps it, so `std::nullopt`
  // and `Json(nullptr)` are not interchangeable here.
  EXPECT_EQ(line_of(Event{"timer-control:cancel", std::nullopt}.to_json()), R"({"event":"timer-control:cancel"})");
  EXPECT_EQ(line_of(Event{"x:y", Json(nullptr)}.to_json()), R"({"event":"x:y","data":null})");
  // A message with a line break and quotes stays on one line.
  EXPECT_EQ(line_of(Response::error_of("e", "X", "a\n\"b\"").to_json()),
            R"({"id":"e","success":false,"error":{"code":"X","message":"a\n\"b\""}})");
}

TEST(ParseRequest, AcceptsObjectAndArrayForms) {
  // Keys may come in any order, and an unknown key such as "extra" is ignored.
  auto r = parse_request(R"({"method":"ping","extra":[1],"module":"system","id":"a"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->module, "system");
  EXPECT_EQ(r->method, "ping");
  EXPECT_FALSE(r->params);

  // Null params count as no params, the same as a missing key.
  r = parse_request(R"({"id":"a","module":"m","method":"x","params":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->params);

  // Repeated keys are accepted inside params and among unknown keys; a repeated "id" or "params"
  // makes the line unreadable, as the next test shows.
  r = parse_request(R"({"id":"a","module":"m","method":"x","params":{"k":1,"k":2},"other":1,"other":2})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r->params)["k"], 2);  // last wins inside params

  // The array form goes by position: id, module, method, then params if there is a fourth element.
  r = parse_request(R"(["a","m","x",{"k":true}])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "x");
  EXPECT_EQ((*r->params)["k"], true);

  r = parse_request(R"(["a","m","x"])");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->params);
}

TEST(ParseRequest, UnreadableLines) {
  // Covers broken JSON, missing or mistyped fields, params that are no object, repeated known
  // keys, text after a complete value, arrays of the wrong length, and bare values.
  const char* lines[] = {
      R"(not json)",
      R"({"id":"a","module":"m"})",
      R"({"id":1,"module":"m","method":"x"})",
      R"({"id":"a","module":null,"method":"x"})",
      R"({"id":"a","module":"m","method":"x","params":[1]})",
      R"({"id":"a","module":"m","method":"x","params":"p"})",
      R"({"id":"a","module":"m","method":"x","params":3})",
      R"({"id":"a","module":"m","method":"x","params":true})",
      R"({"id":"a","id":"b","module":"m","method":"x"})",
      R"({"id":"a","module":"m","method":"x","params":{},"params":{}})",
      R"({"id":"a","module":"m","method":"x"} {})",
      R"({"id":"a","module":"m","method":"x"}x)",
      R"(["a","m"])",
      R"(["a","m","x",{},5])",
      R"(["a","m","x",[]])",
      R"("text")",
      R"(42)",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_request(line));
  }
}

TEST(LineWriter, ThreadsNeverInterleaveLines) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    // The inner block ends the writer's life before the file is rewound and read; the test closes
    // the file itself.
    LineWriter writer(f);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // `t` is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          // Each thread pads with its own letter, 'c' for thread 2, so bytes from another thread
          // would show up in the padding.
          Json record = Event{"t:e", Json{{"thread", t}, {"i", i}, {"pad", std::string(3000, 'a' + t)}}}.to_json();
          send_json_line(writer, record);
        }
      });
    }
    // Joining here keeps `writer` alive for as long as a thread uses it.
    for (auto& th : threads) th.join();
  }
  std::rewind(f);
  std::string all;
  char buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) all.append(buf, n);
  std::fclose(f);

  std::size_t count = 0, start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    // The last record must end with a line feed too.
    ASSERT_NE(end, std::string::npos);
    auto parsed = parse_json(std::string_view(all).substr(start, end - start));
    ASSERT_TRUE(parsed) << "mixed line at " << start;
    // The record names its own thread, so lines of different threads may come in any order.
    int t = parsed->value["data"]["thread"];
    EXPECT_EQ(parsed->value["data"]["pad"], std::string(3000, 'a' + t));
    ++count;
    start = end + 1;
  }
  // 1600 records in all: a lost or doubled line changes the count even if each line parses.
  EXPECT_EQ(count, 8u * 200u);
}

TEST(ModuleError, ConstructorsFixTheCode) {
  EXPECT_EQ(ModuleError::configuration_error("m").code, "CONFIGURATION_ERROR");
  EXPECT_EQ(ModuleError::invalid_state("m").code, "INVALID_STATE");
  EXPECT_EQ(ModuleError::stop_failed("m").code, "STOP_FAILED");
  EXPECT_EQ(ModuleError::start_failed("m").code, "START_FAILED");
  EXPECT_EQ(ModuleError::capture_error("m").code, "CAPTURE_ERROR");
  EXPECT_EQ(ModuleError::capture_error("m").message, "m");
}

}  // namespace
}  // namespace kestrova
