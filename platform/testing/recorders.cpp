/*
 * Both recorders guard their lists with their own mutex, so the code under test may post or show a
 * box from another thread while the test reads. The readers return copies taken under the lock.
 */
#include "platform/testing/recorders.h"

namespace r7k::platform {

void MessageRecorder::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  std::lock_guard lock(mutex_);
  posts_.push_back({message, wParam, lParam});
}

std::vector<MessageRecorder::Post> MessageRecorder::posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

std::vector<std::uintptr_t> MessageRecorder::values(std::uint32_t message) const {
  std::lock_guard lock(mutex_);
  std::vector<std::uintptr_t> out;
  // Posts with other message numbers are skipped, and lParam is left out of the result.
  for (const Post& p : posts_)
    if (p.message == message) out.push_back(p.wParam);
  return out;
}

void BoxRecorder::answerNext(int button) {
  std::lock_guard lock(mutex_);
  answers_.push_back(button);
}

std::vector<BoxRecorder::Box> BoxRecorder::boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

MessageBoxHandler BoxRecorder::handler() {
  // The handler captures this, so the recorder must outlive every copy of it. After answerNext(6)
  // and answerNext(7), the first box gets 6, the second 7 and the third IDOK.
  return [this](WindowHandle owner, const std::string& text, const std::string& caption,
                std::uint32_t style) {
    std::lock_guard lock(mutex_);
    boxes_.push_back({owner, text, caption, style});
    if (answers_.empty()) return IDOK;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  };
}

}  // namespace r7k::platform
