#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace r7k::cli::testing_support {

// A program run as a child process with its stdout and stderr captured and stdin at end of input.
// Every wait is bounded; a child still running at the end is killed.
class ChildProcess {
 public:
  // Starts `argv[0]` with the environment of this process plus `environment`.
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until stdout (or stderr) holds `text`; false when the child ended or the limit passed
  // first.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
  bool waitForError(const std::string& text, std::chrono::milliseconds limit);
  void sendSignal(int signal);
  pid_t pid() const { return pid_; }

  struct Result {
    bool timedOut = false;
    int exitStatus = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    double seconds = 0;  // from the start to the end of the child
  };
  // Waits for the end (killing the child after `limit`) and collects its output.
  Result finish(std::chrono::milliseconds limit);

 private:
  // Reads what the pipes hold, waiting up to `limit` for something; false once both are closed.
  bool pump(std::chrono::milliseconds limit);
  bool waitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::chrono::steady_clock::time_point started_;
};

// Runs a program to its end within `limit`.
ChildProcess::Result runProgram(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& environment,
                                std::chrono::milliseconds limit);

}  // namespace r7k::cli::testing_support
