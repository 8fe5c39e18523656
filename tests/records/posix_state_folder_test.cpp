// The state folder's rules on POSIX. The environment is changed here only, with no other thread
// running, and put back at the end.
#include <gtest/gtest.h>

#include "platform/state_folder.h"
#include "tests/cli/test_folders.h"

namespace r7k::platform {
namespace {

using cli::testing_support::ScopedEnv;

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
