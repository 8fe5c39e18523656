// The ports folder is trusted only when no other user can have put an entry in it.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/port_names.h"
#include "platform/testing/temp_ports_folder.h"

namespace r7k::platform {
namespace {

namespace fs = std::filesystem;

// A uid different from this user's, given to a folder in the ownership cases; the expected
// warnings quote it as uid 65534.
constexpr uid_t kNobody = 65534;

// A pseudo-terminal whose slave stands for a modem that someone published as COM3.
class PublishedPty {
 public:
  PublishedPty() {
    char name[256] = {};
    // openpty writes the slave's path into name; a failure throws, which fails the test.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("pty");
    path_ = name;
  }
  ~PublishedPty() {
    ::close(slave_);
    ::close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

struct UnsafeCase {
  const char* name;
  // When false, the ports folder is the mkdtemp folder itself, whose parent is /tmp.
  bool nested;  // the ports folder sits in a folder of its own (else directly in /tmp)
  mode_t folderMode;
  // A value of 0 leaves the folder with this user; any other value is passed to chown.
  uid_t folderOwner;  // 0 = this user
  mode_t parentMode;
  uid_t parentOwner;
  // Matched as a substring of the check's problem, the warnings and the create error.
  const char* problem;  // part of the warning
};

class UnsafePortsFolder : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(UnsafePortsFolder, IsIgnoredWithOneWarning) {
  const UnsafeCase& c = GetParam();
  // Giving a folder to another uid takes chown as root, so those cases skip when the test runs
  // without it.
  if ((c.folderOwner != 0 || c.parentOwner != 0) && ::geteuid() != 0)
    GTEST_SKIP() << "giving a folder to another user needs root";
  const TempPortsFolder base;
  // With nesting, the mkdtemp folder becomes the parent whose mode and owner are varied.
  const fs::path folder = c.nested ? base.path() / "ports" : base.path();
  if (c.nested) {
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(base.path().c_str(), c.parentMode), 0);
    if (c.parentOwner != 0) {
      ASSERT_EQ(::chown(base.path().c_str(), c.parentOwner, -1), 0);
    }
  }
  // Installs the folder as the one portsFolder() returns until this object goes out of scope.
  const ScopedPortsFolder installed(folder.string());
  PublishedPty modem;
  // The link is made before the mode and owner change, so making it does not depend on the case's
  // permissions.
  fs::create_symlink(modem.path(), folder / "COM3");
  ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
  if (c.folderOwner != 0) {
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, -1), 0);
  }

  // The folder is found (exists) and still refused, which is different from a missing folder.
  const PortsFolderCheck check = checkPortsFolder(folder.string());
  EXPECT_TRUE(check.exists);
  EXPECT_FALSE(check.usable());
  EXPECT_NE(check.problem.find(c.problem), std::string::npos) << check.problem;

  ::testing::internal::CaptureStderr();
  // All three lookups run with stderr captured; none may reach the folder's COM3, and together
  // they must produce the warning exactly once.
  const auto device = deviceForCom(3);
  const auto entries = listComPorts(4);
  // The literal is the Windows device form \\.\COM3; its resolved name must not point into the
  // folder.
  const std::string opened = resolvePortName("\\\\.\\COM3");
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(device, std::optional<std::string>((folder / "COM3").string()));
  EXPECT_FALSE(entries[2].fromPortsFolder);
  EXPECT_NE(entries[2].device, modem.path());
  EXPECT_EQ(opened.find(folder.string()), std::string::npos) << opened;
  const std::string warning = "warning: ignoring the ports folder " + folder.string() + ": ";
  EXPECT_NE(warnings.find(warning), std::string::npos) << warnings;
  // find and rfind agree only when the warning text occurs once.
  EXPECT_EQ(warnings.find(warning), warnings.rfind(warning)) << "warned more than once";
  EXPECT_NE(warnings.find(c.problem), std::string::npos) << warnings;

  std::string error;
  // Creating the folder is refused for an unsafe existing folder, with the same problem named.
  EXPECT_FALSE(createPortsFolder(error));
  EXPECT_NE(error.find(c.problem), std::string::npos) << error;

  // Given back to this user, so that the folder can be removed.
  ::chown(folder.c_str(), ::geteuid(), -1);
  ::chown(base.path().c_str(), ::geteuid(), -1);
  ::chmod(base.path().c_str(), 0700);
}

// The parent case matches only the start of the parent's path, since the folder's name ends in a
// generated suffix. The last argument names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafePortsFolder,
    ::testing::Values(
        UnsafeCase{"WritableByOthers", false, 0777, 0, 0, 0, "it is writable by group or others"},
        UnsafeCase{"WritableByGroup", false, 0770, 0, 0, 0, "it is writable by group or others"},
        UnsafeCase{"OwnedByNobody", false, 0700, kNobody, 0, 0, "it is owned by uid 65534"},
        UnsafeCase{"ParentWritableByOthers", true, 0700, 0, 0777, 0,
                   "its parent folder /tmp/r7k-test-ports-"},
        UnsafeCase{"ParentOwnedByNobody", true, 0700, 0, 0755, kNobody, "is owned by uid 65534"}),
    [](const auto& info) { return std::string(info.param.name); });

// The mkdtemp folder belongs to this user and is not writable by others, so it is accepted. A
// nested folder at 0755 is also accepted, because only group or other write permission is refused.
TEST(PortsFolder, OwnFolderInAStickyOrOwnFolderIsTrusted) {
  const TempPortsFolder base;  // made by mkdtemp in the sticky /tmp
  PublishedPty modem;
  base.link(3, modem.path());
  EXPECT_TRUE(checkPortsFolder(base.path().string()).usable())
      << checkPortsFolder(base.path().string()).problem;
  EXPECT_EQ(deviceForCom(3), std::optional<std::string>((base.path() / "COM3").string()));

  const fs::path nested = base.path() / "ports";
  fs::create_directory(nested);
  ASSERT_EQ(::chmod(nested.c_str(), 0755), 0);  // readable by others is fine
  EXPECT_TRUE(checkPortsFolder(nested.string()).usable())
      << checkPortsFolder(nested.string()).problem;
  // A missing folder reports exists as false.
  EXPECT_FALSE(checkPortsFolder((base.path() / "missing").string()).exists);
}

TEST(PortsFolder, IsCreatedWithMode0700AllTheWay) {
  const TempPortsFolder base;
  const fs::path folder = base.path() / "state" / "r7kflash" / "ports";
  const ScopedPortsFolder installed(folder.string());
  // With umask 0, only the modes the code itself asks for count. The mask is restored before any
  // assertion, so a failing check cannot leave it at 0.
  const mode_t previousMask = ::umask(0);  // so that nothing but the code's own mode counts
  std::string error;
  const bool created = createPortsFolder(error);
  ::umask(previousMask);
  ASSERT_TRUE(created) << error;
  // Every level the call created is checked, not just the last. The 07777 mask makes setuid,
  // setgid and sticky bits count as a mismatch too.
  for (const fs::path& made : {base.path() / "state", base.path() / "state" / "r7kflash", folder}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
  }
  EXPECT_TRUE(checkPortsFolder(folder.string()).usable());
}

// Installed folders nest like a stack: the inner one wins while it lives, the outer one comes back
// after it, and the configured folder returns after both.
TEST(PortsFolder, InstalledFolderWinsAndTheOneBeforeComesBack) {
  const std::string configured = portsFolder();
  {
    const ScopedPortsFolder outer("/tmp/outer");
    EXPECT_EQ(portsFolder(), "/tmp/outer");
    {
      const ScopedPortsFolder inner("/tmp/inner");
      EXPECT_EQ(portsFolder(), "/tmp/inner");
    }
    EXPECT_EQ(portsFolder(), "/tmp/outer");
  }
  EXPECT_EQ(portsFolder(), configured);
}

}  // namespace
}  // namespace r7k::platform
