/*
 * Sends requests through the router and compares the exact JSON text it writes back. The fixture
 * points the router's writer at a temporary file, fills the router with stub modules, and reads
 * back what each dispatch added to that file. Replies are therefore checked as whole lines, while
 * the quit flag comes from dispatch's return value. The contract test dispatches nothing: it
 * registers sets of names in a fresh router and looks at what check_contract returns.
 */
#include "common/router/router.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Stub module whose method name picks the outcome: a result, an error or a deferred answer. Other
// methods take the shared unknown-method error.
class NamedModule : public DaemonModule {
 public:
  explicit NamedModule(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  HandlerOutcome handle(const Request& r) override {
    // Without params the echo is JSON null, so a missing value still gives a successful result.
    if (r.method == "echo") return HandlerOutcome::result(r.params.value_or(Json(nullptr)));
    if (r.method == "fail") return HandlerOutcome::error("CAPTURE_FAILED", "capture failed: x");
    if (r.method == "later") return HandlerOutcome::deferred();
    return unknown_method_error(r.method);
  }

 private:
  std::string name_;
};

// A router whose answers land in a temporary file.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : file_(std::tmpfile()), writer_(file_), router_(writer_) {}
  ~RouterTest() override { std::fclose(file_); }

  void register_contract(std::vector<std::string_view> names) {
    for (auto n : names) router_.register_module(std::make_unique<NamedModule>(std::string(n)));
  }

  // Dispatches one request and returns the line it wrote ("" when none).
  std::string answer(std::string_view module, std::string_view method, std::optional<Json> params = {},
                     bool* quit = nullptr) {
    // Each call leaves the file position at the end, so this offset is where the next answer will
    // start.
    long before = std::ftell(file_);
    auto d = router_.dispatch(Request{"r1", std::string(module), std::string(method), std::move(params)});
    if (quit) *quit = d.quit;
    // A stream open for update needs a seek between writing and reading; this one also goes back
    // to the start of the new answer.
    std::fseek(file_, before, SEEK_SET);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_)) out.append(buf, n);
    // Returns to the end so that the next answer is appended and its starting offset is right.
    std::fseek(file_, 0, SEEK_END);
    // Strips one newline only, so a second line written by the same dispatch would still show up
    // in the comparison.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Members are initialised in declaration order: the writer needs the open file and the router
  // needs the writer, so keep these three in this order.
  std::FILE* file_;
  LineWriter writer_;
  Router router_;
};

TEST_F(RouterTest, SystemModule) {
  register_contract({"screenshot", "screen-recorder", "ocr"});
  EXPECT_EQ(answer("system", "ping"), R"({"id":"r1","success":true,"result":{"pong":true}})");
  // The names come back sorted, not in the order they were registered.
  EXPECT_EQ(answer("system", "list-modules"),
            R"({"id":"r1","success":true,"result":{"modules":["ocr","screen-recorder","screenshot"]}})");
  EXPECT_EQ(answer("system", "nope"),
            R"({"id":"r1","success":false,"error":{"code":"METHOD_NOT_FOUND","message":"System method 'nope' not found"}})");
  bool quit = false;
  EXPECT_EQ(answer("system", "quit", {}, &quit), R"({"id":"r1","success":true,"result":{"status":"exiting"}})");
  EXPECT_TRUE(quit);
}

TEST_F(RouterTest, ModulesAnswerErrOrDefer) {
  register_contract({"ocr", "system"});  // a module named "system" can never be reached
  EXPECT_EQ(answer("ocr", "echo", Json{{"a", 1}}), R"({"id":"r1","success":true,"result":{"a":1}})");
  EXPECT_EQ(answer("ocr", "echo"), R"({"id":"r1","success":true,"result":null})");
  EXPECT_EQ(answer("ocr", "fail"),
            R"({"id":"r1","success":false,"error":{"code":"CAPTURE_FAILED","message":"capture failed: x"}})");
  // A deferred outcome writes nothing during dispatch, hence the empty string.
  EXPECT_EQ(answer("ocr", "later"), "");
  EXPECT_EQ(answer("ocr", "zap"),
            R"({"id":"r1","success":false,"error":{"code":"METHOD_NOT_FOUND","message":"Unknown method: zap"}})");
  // Module names are case-sensitive: "System" reaches neither the built-in module nor the stub
  // called "system".
  EXPECT_EQ(answer("System", "ping"),
            R"({"id":"r1","success":false,"error":{"code":"MODULE_NOT_FOUND","message":"Module 'System' not found"}})");
  // The stub would have answered echo with a null result, so this error shows that the built-in
  // module took the request.
  EXPECT_EQ(answer("system", "echo"),
            R"({"id":"r1","success":false,"error":{"code":"METHOD_NOT_FOUND","message":"System method 'echo' not found"}})");
}

TEST_F(RouterTest, RouteHookSeesEveryRequest) {
  // Static, so the hook can reach it without a capture; it is cleared first because it outlives a
  // single run of the test.
  static std::vector<std::string> seen;
  seen.clear();
  router_.set_route_hook([](std::string_view m, std::string_view x) { seen.push_back(std::string(m) + " " + std::string(x)); });
  answer("system", "ping");
  // No module is registered here, yet the hook still sees the request.
  answer("nope", "x");
  EXPECT_EQ(seen, (std::vector<std::string>{"system ping", "nope x"}));
}

TEST(RouterContract, ChecksTheFifteenNames) {
  std::vector<std::string_view> all(kDaemonModuleContract.begin(), kDaemonModuleContract.end());
  auto check = [](std::vector<std::string_view> names) {
    Router r;
    for (auto n : names) r.register_module(std::make_unique<NamedModule>(std::string(n)));
    return r.check_contract();
  };
  // Registration order must not matter to the check.
  std::vector<std::string_view> reversed(all.rbegin(), all.rend());
  EXPECT_TRUE(check(reversed));

  auto extra = all;
  extra.push_back("clipboard");
  auto missing = all;
  missing.pop_back();
  auto doubled = all;
  // Keeps the number of registrations right while one name is missing, so comparing counts alone
  // would not catch it.
  doubled.back() = doubled.front();
  for (const auto& names : {extra, missing, doubled}) EXPECT_FALSE(check(names));

  auto mismatch = check(missing);
  // Stops here if the check passed, since error() is only meaningful on a failed result.
  ASSERT_FALSE(mismatch);
  std::string msg = mismatch.error().message();
  EXPECT_TRUE(msg.starts_with("daemon modules do not match the contract: expected [\"camera-preview\", "
                              "\"desktop-helper\", "))
      << msg;
  EXPECT_TRUE(msg.ends_with("\"window-selector\"], got [\"camera-preview\", \"desktop-helper\", \"desktop-wallpaper\", "
                            "\"freeze-screen\", \"media-devices\", \"ocr\", \"print\", \"qrcode\", "
                            "\"recording-control\", \"recording-overlay\", \"screen-recorder\", \"screenshot\", "
                            "\"scroll-capture\", \"timer-control\"]"))
      << msg;
}

}  // namespace
}  // namespace kestrova
