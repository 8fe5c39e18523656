// The state folder's rules on POSIX. The environment is changed here only, with no other thread
// running, and put back at the end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/state_folder.h"

namespace r7k::platform {
namespace {

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(PosixStateFolder, FollowsXdgStateHomeElseTheHomeFolder) {
  const ScopedEnv home("HOME", "/home/tech");
  {
    const ScopedEnv state("XDG_STATE_HOME", "/var/state/tech");
    EXPECT_EQ(nativeStateFolder(), "/var/state/tech/r7kflash");
  }
  {
    // A relative setting is not valid and is ignored.
    const ScopedEnv state("XDG_STATE_HOME", "state");
    EXPECT_EQ(nativeStateFolder(), "/home/tech/.local/state/r7kflash");
  }
}

}  // namespace
}  // namespace r7k::platform
