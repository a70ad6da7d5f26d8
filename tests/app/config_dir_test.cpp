// Where the application keeps its files, from the environment.

#include "app/config/config_dir.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Sets (or with nullptr unsets) a variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigDir, FromEnvironment) {
  struct Case {
    const char* config;  // KESTROVA_CONFIG_DIR, nullptr for unset
    const char* home;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"/srv/kestrova-test", "/home/someone", "/srv/kestrova-test"},
      {"relative/dir", "/home/someone", "relative/dir"},
      {"", "/home/someone", "/home/someone/.config/kestrova"},
      {nullptr, "/home/someone", "/home/someone/.config/kestrova"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "(unset)");
    ScopedEnv config("KESTROVA_CONFIG_DIR", c.config);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(config_dir(), c.expected);
  }
}

}  // namespace
}  // namespace kestrova
