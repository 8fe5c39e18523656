#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/recorders.h"
#include "platform/testing/temp_ports_folder.h"
#include "platform/window_messages.h"

namespace r7k {

// Pseudo-terminals published as COMn in a private ports folder. The code under test opens the
// slave through the real POSIX layer; the test holds the master, like the modem at the far end.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_.emplace();
    folder_ = ports_->path();
  }

  void TearDown() override {
    for (int fd : masters_)
      if (fd >= 0) ::close(fd);
    ports_.reset();
  }

  // Creates a pseudo-terminal, publishes its slave as COM`number` and returns the master.
  int publish(int number) {
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return -1;
    }
    ::close(slave);
    std::filesystem::create_symlink(name, folder_ / ("COM" + std::to_string(number)));
    masters_.push_back(master);
    return master;
  }

  void closeMaster(int master) {
    for (int& fd : masters_)
      if (fd == master) {
        ::close(fd);
        fd = -1;
      }
  }

  static void writeMaster(int master, const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads from the master until `count` bytes came or 5 s passed.
  static std::string readMaster(int master, std::size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  static termios attributes(int master) {
    termios t{};
    EXPECT_EQ(::tcgetattr(master, &t), 0);
    return t;
  }

  static speed_t outputSpeed(int master) {
    const termios t = attributes(master);
    return ::cfgetospeed(&t);
  }

  std::vector<std::string> boxTexts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes.boxes()) out.push_back(b.text + " | " + b.caption);
    return out;
  }

  platform::BoxRecorder boxes;

 private:
  std::optional<platform::TempPortsFolder> ports_;
  std::filesystem::path folder_;
  std::vector<int> masters_;
  platform::ScopedMessageBoxHandler useBoxes_{boxes.handler()};
};

}  // namespace r7k
