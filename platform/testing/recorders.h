#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_messages.h"

namespace r7k::platform {

// A receiver that keeps every post in order. A test double: built into r7k::platform_fake, which
// only the tests and the benchmark link.
class MessageRecorder : public MessageReceiver {
 public:
  struct Post {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool operator==(const Post&) const = default;
  };

  void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  std::vector<Post> posts() const;
  // The wParams of the posts with the given message number, in order.
  std::vector<std::uintptr_t> values(std::uint32_t message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Post> posts_;
};

// A box handler that records every box and answers from a script (IDOK when the script is empty).
class BoxRecorder {
 public:
  struct Box {
    WindowHandle owner;
    std::string text;
    std::string caption;
    std::uint32_t style;
  };

  void answerNext(int button);
  std::vector<Box> boxes() const;
  MessageBoxHandler handler();

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<Box> boxes_;
};

}  // namespace r7k::platform
