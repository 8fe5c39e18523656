#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace r7k::sim {

// The master side of a pseudo-terminal (internal to the simulator). Linux reports the slave's
// termios through the master, so the speed the tool set is read here.
class PtyMaster {
 public:
  // Opens a new pty, sets the slave raw at 9600 bit/s and opens and closes the slave once, so that
  // the master reports a hang-up until the tool opens the slave. Throws SimulatorError.
  PtyMaster();
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  const std::string& slavePath() const { return slavePath_; }

  void close();
  // The output speed of the slave's line in bit/s (termios2, so any rate), 0 if unknown.
  std::uint32_t lineBaud() const;
  // Raw 8N1 at 9600 bit/s again, for the next run.
  void resetLine();

  enum class Io { Ok, WouldBlock, Closed };
  // Reads what is there; `got` is the count. Closed when no slave is open (EIO).
  Io read(std::span<std::uint8_t> buffer, std::size_t& got);
  // Writes as much as the pty takes; `written` is the count.
  Io write(std::span<const std::uint8_t> bytes, std::size_t& written);

 private:
  int fd_ = -1;
  std::string slavePath_;
};

}  // namespace r7k::sim
