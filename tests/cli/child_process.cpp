/*
 * Starts a program with posix_spawn, with stdin reading /dev/null and stdout and stderr going into
 * pipes whose read ends this object keeps. Output gathers in out_ and err_ only while pump runs,
 * and the waits and finish call it in bounded steps. finish reaps the child, killing it past its
 * limit, then drains the pipes and clears pid_, so the destructor kills only a child that was
 * never finished.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace r7k::cli::testing_support {
namespace {

// Pointers into the strings of words plus a closing null, the form posix_spawn takes for argv and
// envp; words must outlive them.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& word : words) out.push_back(word.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& environment) {
  std::map<std::string, std::string> merged;
  // Entries without '=' are skipped. Names given in environment then replace inherited ones, and
  // the map hands the child its variables sorted by name.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> envWords;
  for (const auto& [name, value] : merged) envWords.push_back(name + "=" + value);
  std::vector<std::string> argWords = argv;
  auto argPointers = pointers(argWords);
  auto envPointers = pointers(envWords);

  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child, except the write ends that the dup2 actions
  // place on its stdout and stderr.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  // The child starts with default signal handling and nothing blocked, like one started by a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  started_ = std::chrono::steady_clock::now();
  const int failed = ::posix_spawn(&pid_, argPointers[0], &actions, &attributes, argPointers.data(),
                                   envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // With the parent's write ends closed, a read end reports end of input once the child's copies
  // close, which is how pump finds a stream finished.
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (failed != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::pump(std::chrono::milliseconds limit) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  // poll skips negative descriptors, so a stream that is already closed is simply ignored.
  if (outFd_ < 0 && errFd_ < 0) return false;
  const int ready = ::poll(fds, 2, static_cast<int>(limit.count()));
  // A timeout or a poll error reads nothing and returns true; callers stop by their own deadline.
  if (ready <= 0) return true;
  int* const descriptors[2] = {&outFd_, &errFd_};
  std::string* const sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (*descriptors[i] < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(*descriptors[i], buffer, sizeof buffer);
    // Each ready stream gets one read of up to 4096 bytes. End of stream, or any error but EINTR,
    // closes the stream and marks it -1.
    if (got > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(*descriptors[i]);
      *descriptors[i] = -1;
    }
  }
  return outFd_ >= 0 || errFd_ >= 0;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  return waitFor(out_, text, limit);
}

bool ChildProcess::waitForError(const std::string& text, std::chrono::milliseconds limit) {
  return waitFor(err_, text, limit);
}

// Pumps in steps of at most 100 ms until the text appears, the deadline passes or both pipes
// close. A zero limit checks only what was already collected.
bool ChildProcess::waitFor(const std::string& stream, const std::string& text,
                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (stream.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(std::min(left, std::chrono::milliseconds(100)))) break;
  }
  return stream.find(text) != std::string::npos;
}

void ChildProcess::sendSignal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

ChildProcess::Result ChildProcess::finish(std::chrono::milliseconds limit) {
  Result result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // WNOHANG lets the loop keep draining the pipes, so a child blocked on a full pipe can still
    // end.
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline the child is killed and reaped, and exitStatus then reads 128 + 9 = 137.
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    // A closed pipe does not mean the end: wait in small steps then.
    if (!pump(std::min(left, std::chrono::milliseconds(50)))) ::usleep(10'000);
  }
  // The child is reaped, so clearing pid_ keeps sendSignal and the destructor from signalling a
  // reused pid.
  pid_ = -1;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // The child has ended and its pipes with it: take the rest of its output.
  const auto drainDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < drainDeadline && pump(std::chrono::milliseconds(100))) {
  }
  // For example, exit(2) gives 2, and an end by SIGINT gives 128 + 2 = 130.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = out_;
  result.err = err_;
  return result;
}

ChildProcess::Result runProgram(const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& environment,
                                std::chrono::milliseconds limit) {
  ChildProcess child(argv, environment);
  return child.finish(limit);
}

}  // namespace r7k::cli::testing_support
