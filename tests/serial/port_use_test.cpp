// Lock files, sysfs details and the texts that tell a user why a port could not be used.
#include "platform/port_use.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/posix/posix_port_use.h"

namespace r7k::platform {
namespace {

namespace fs = std::filesystem;

// Holders are listed as "name (pid n)" joined with "and"; with no holder, the text says "another
// program". The permission text names the group and the usermod command for it. A default
// PortTrouble gives an empty text.
TEST(PortTrouble, TextsNameTheHolderOrTheFix) {
  const struct {
    PortTrouble trouble;
    std::string text;
  } cases[] = {
      {{PortTroubleKind::InUse, "/dev/ttyACM0", {{812, "ModemManager"}}, {}, {}},
       "/dev/ttyACM0 is in use by ModemManager (pid 812)"},
      {{PortTroubleKind::InUse, "/dev/ttyUSB0", {{812, "ModemManager"}, {900, "minicom"}}, {}, {}},
       "/dev/ttyUSB0 is in use by ModemManager (pid 812) and minicom (pid 900)"},
      {{PortTroubleKind::InUse, "/dev/ttyUSB0", {}, {}, {}},
       "/dev/ttyUSB0 is in use by another program"},
      {{PortTroubleKind::PermissionDenied, "/dev/ttyUSB0", {}, "dialout", {}},
       "permission denied on /dev/ttyUSB0: members of the group dialout may open it; join it with "
       "'sudo usermod -aG dialout $USER', then log in again"},
      {{PortTroubleKind::PermissionDenied, "/dev/ttyUSB0", {}, "uucp", {}},
       "permission denied on /dev/ttyUSB0: members of the group uucp may open it; join it with "
       "'sudo usermod -aG uucp $USER', then log in again"},
      {{PortTroubleKind::Disappeared, "/dev/ttyUSB0", {}, {}, {}},
       "the device disappeared: was the cable or adapter unplugged?"},
      {{PortTroubleKind::Missing, "/dev/ttyUSB3", {}, {}, {}}, "/dev/ttyUSB3 does not exist"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describePortTrouble(c.trouble), c.text);
}

// A folder for lock files, and a process that lives until the test ends.
class LockFolder : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's with a unique name. If it fails, folder_ stays empty, which every
  // test asserts against first.
  LockFolder() {
    std::string pattern = (fs::temp_directory_path() / "r7k-locks-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  }
  // Kills and reaps the child that liveProcess left, then removes the folder and ignores any
  // error.
  ~LockFolder() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // The child blocks in pause until the destructor kills it, so its pid names a live process for
  // the whole test.
  pid_t liveProcess() {
    child_ = ::fork();
    if (child_ == 0) {
      ::pause();
      ::_exit(0);
    }
    return child_;
  }
  // The child exits at once and is reaped, so the returned pid belongs to a process that has
  // ended.
  static pid_t endedProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }

  // The lock file name for /dev/ttyUSB0, in this folder.
  std::string lockPath() const { return (fs::path(folder_) / "LCK..ttyUSB0").string(); }
  std::string lockText() const {
    std::ifstream in(lockPath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void writeLock(const std::string& text) const { std::ofstream(lockPath()) << text; }
  // Writes the pid right-aligned in ten characters and then a line end, 11 characters in all; for
  // example, 812 becomes seven spaces, "812" and "\n".
  static std::string pidText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
  }

  std::string folder_;
  pid_t child_ = -1;
};

// take writes our own pid. The lock's destructor removes the file and leaves nothing else behind
// in the folder.
TEST_F(LockFolder, TakenLockHoldsOurPidAndGoesWithTheOwner) {
  ASSERT_FALSE(folder_.empty());
  {
    posix::UucpLock lock;
    PortHolder holder;
    ASSERT_EQ(lock.take(folder_, "/dev/ttyUSB0", holder), posix::UucpLock::Outcome::Taken);
    EXPECT_EQ(lock.path(), lockPath());
    EXPECT_EQ(lockText(), pidText(::getpid()));  // ten characters and a line end
    EXPECT_EQ(lockText().size(), 11u);
  }
  EXPECT_FALSE(fs::exists(lockPath()));
  // Nothing but the lock itself is left in the folder.
  EXPECT_TRUE(fs::is_empty(folder_));
}

// A lock held by a live pid is refused as Held and reports that pid. Neither take nor release
// changes the holder's file.
TEST_F(LockFolder, LiveHolderRefusesAndKeepsItsLock) {
  ASSERT_FALSE(folder_.empty());
  const pid_t other = liveProcess();
  writeLock(pidText(other));
  posix::UucpLock lock;
  PortHolder holder;
  EXPECT_EQ(lock.take(folder_, "/dev/ttyUSB0", holder), posix::UucpLock::Outcome::Held);
  EXPECT_EQ(holder.pid, other);
  EXPECT_EQ(lockText(), pidText(other));
  lock.release();
  EXPECT_EQ(lockText(), pidText(other));
}

// A lock naming an ended pid, one with text that is no pid, and an empty one are each taken over
// and rewritten with our pid.
TEST_F(LockFolder, StaleOrEmptyLockIsTakenOver) {
  ASSERT_FALSE(folder_.empty());
  for (const std::string& stale : {pidText(endedProcess()), std::string("junk\n"), std::string()}) {
    writeLock(stale);
    posix::UucpLock lock;
    PortHolder holder;
    EXPECT_EQ(lock.take(folder_, "/dev/ttyUSB0", holder), posix::UucpLock::Outcome::Taken) << stale;
    EXPECT_EQ(lockText(), pidText(::getpid())) << stale;
  }
}

// A lock file goes only after its owner has closed the device, and the kernel gives a closed
// pseudo-terminal's number to the next one at once. A lock whose owner holds no descriptor of the
// device is waited for a moment: one that goes in that time is no refusal, one that stays is.
TEST_F(LockFolder, LockOfAnOwnerWithoutTheDeviceOpenIsGivenAMomentToGo) {
  ASSERT_FALSE(folder_.empty());
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  const std::string device = name;
  const std::string lockFile = (fs::path(folder_) / posix::lockFileName(device)).string();
  ::setenv("R7K_LOCK_DIR", folder_.c_str(), 1);
  // The destructor unsets the variable and closes the master end on every way out of the test,
  // including failed ASSERTs.
  struct Restore {
    int master;
    ~Restore() {
      ::unsetenv("R7K_LOCK_DIR");
      ::close(master);
    }
  } restore{master};
  // This live process never opens the pseudo-terminal, so its lock is of the kind that gets a
  // moment to go.
  const pid_t other = liveProcess();

  std::ofstream(lockFile) << pidText(other);
  // Removes the lock after 40 ms, within the moment claimDevice waits.
  std::thread closing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ::unlink(lockFile.c_str());
  });
  {
    posix::UucpLock lock;
    const auto refused = posix::claimDevice(device, lock);
    closing.join();
    // No refusal is reported, and the lock is taken under the device's own lock file name.
    EXPECT_FALSE(refused) << describePortTrouble(*refused);
    EXPECT_EQ(lock.path(), lockFile);
  }
  // The taken lock is removed when it goes out of scope.
  EXPECT_FALSE(fs::exists(lockFile));

  // This time the lock stays, so the claim is refused with that one holder, and no lock is taken.
  std::ofstream(lockFile) << pidText(other);
  posix::UucpLock lock;
  const auto refused = posix::claimDevice(device, lock);
  ASSERT_TRUE(refused);
  ASSERT_EQ(refused->holders.size(), 1u);
  EXPECT_EQ(refused->holders[0].pid, other);
  EXPECT_TRUE(lock.path().empty());
}

// A folder that does not exist gives Unavailable, not a refusal, and no lock path.
TEST_F(LockFolder, NoFolderMeansNoLockAndNoRefusal) {
  posix::UucpLock lock;
  PortHolder holder;
  EXPECT_EQ(lock.take(folder_ + "/missing", "/dev/ttyUSB0", holder),
            posix::UucpLock::Outcome::Unavailable);
  EXPECT_TRUE(lock.path().empty());
}

// A copy of the parts of sysfs that the port list reads: a USB serial adapter, an ACM device and a
// UART behind the serial core's own devices, each reached from the tty class by its device link.
class FakeSysfs : public LockFolder {
 protected:
  // Creates the parent folders and writes the text followed by a line end.
  void file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
  }
  // Creates the folders on both sides first, so the symlink points at a real directory.
  void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_directories(target);
    fs::create_symlink(target, at);
  }
  fs::path root() const { return folder_; }
};

// For the USB adapter, the attributes come from the USB device above the tty's device folder, and
// the driver and latency_timer come from the tty node. The ACM device has no serial or
// latency_timer file, so it gets "" and nullopt. For ttyS0, the serial core's serial-base drivers
// are passed over and "serial" above them is reported. tty1 has no class entry and gets neither
// USB details nor a driver.
TEST_F(FakeSysfs, AdapterAndDriverAreFoundAboveTheTty) {
  ASSERT_FALSE(folder_.empty());
  const fs::path usb = root() / "devices/pci0/usb1/1-1";
  file(usb / "idVendor", "0403");
  file(usb / "idProduct", "6001");
  file(usb / "serial", "A10K2Q3X");
  file(usb / "manufacturer", "FTDI");
  file(usb / "product", "FT232R USB UART");
  link(root() / "class/tty/ttyUSB0/device", usb / "1-1:1.0/ttyUSB0");
  link(usb / "1-1:1.0/ttyUSB0/driver", root() / "bus/usb-serial/drivers/ftdi_sio");
  file(usb / "1-1:1.0/ttyUSB0/latency_timer", "16");

  const fs::path acm = root() / "devices/pci0/usb1/1-2";
  file(acm / "idVendor", "1546");
  file(acm / "idProduct", "01a8");
  link(root() / "class/tty/ttyACM0/device", acm / "1-2:1.0");
  link(acm / "1-2:1.0/driver", root() / "bus/usb/drivers/cdc_acm");

  const fs::path uart = root() / "devices/pnp0/00:00";
  link(root() / "class/tty/ttyS0/device", uart / "00:00:0/00:00:0.0");
  link(uart / "00:00:0/00:00:0.0/driver", root() / "bus/serial-base/drivers/port");
  link(uart / "00:00:0/driver", root() / "bus/serial-base/drivers/ctrl");
  link(uart / "driver", root() / "bus/pnp/drivers/serial");

  const std::string ttyClass = (root() / "class/tty").string();
  PortDetails ftdi, cdc, onboard, virtualTerminal;
  posix::readSysfsDetails(ttyClass, "ttyUSB0", ftdi);
  posix::readSysfsDetails(ttyClass, "ttyACM0", cdc);
  posix::readSysfsDetails(ttyClass, "ttyS0", onboard);
  posix::readSysfsDetails(ttyClass, "tty1", virtualTerminal);

  ASSERT_TRUE(ftdi.usb);
  EXPECT_EQ(ftdi.usb->vendorId, "0403");
  EXPECT_EQ(ftdi.usb->productId, "6001");
  EXPECT_EQ(ftdi.usb->serialNumber, "A10K2Q3X");
  EXPECT_EQ(ftdi.usb->manufacturer, "FTDI");
  EXPECT_EQ(ftdi.usb->product, "FT232R USB UART");
  EXPECT_EQ(ftdi.driver, "ftdi_sio");
  EXPECT_EQ(ftdi.latencyTimerMs, 16);
  EXPECT_EQ(cdc.latencyTimerMs, std::nullopt);
  ASSERT_TRUE(cdc.usb);
  EXPECT_EQ(cdc.usb->vendorId + ":" + cdc.usb->productId, "1546:01a8");
  EXPECT_EQ(cdc.usb->serialNumber, "");
  EXPECT_EQ(cdc.driver, "cdc_acm");
  EXPECT_FALSE(onboard.usb);
  EXPECT_EQ(onboard.driver, "serial");
  EXPECT_FALSE(virtualTerminal.usb);
  EXPECT_EQ(virtualTerminal.driver, "");
}

}  // namespace
}  // namespace r7k::platform
