/*
 * Implements the harness that plays the dialog's GUI thread in tests. WindowQueue holds posts and
 * a wake flag under one mutex, and RecordingView turns each view call into one log line and sends
 * reposts into that queue. DialogHarness gives its box server a show function that logs the box,
 * runs onBox and presses the next queued answer, and a wake hook that wakes the queue. Its loop
 * serves waiting boxes, hands queued posts to the behaviour, then sleeps up to 20 ms for new work.
 */
#include "dialog_harness.h"

namespace r7k::dialog::test {
namespace {

const char* nameOf(Control control) {
  switch (control) {
    case Control::portti_id:
      return "portti_id";
    case Control::Flash_tiedosto:
      return "Flash_tiedosto";
    case Control::peruuta:
      return "peruuta";
  }
  // Reached only for a value outside the three cases.
  return "?";
}

const char* nameOf(Bar bar) { return bar == Bar::init_bar ? "init_bar" : "prog_bar"; }

}  // namespace

void WindowQueue::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  {
    std::lock_guard lock(mutex_);
    posts_.push_back({message, wParam, lParam});
  }
  // Notifying after unlocking is sound because waitForWork checks its predicate under the mutex.
  changed_.notify_all();
}

void WindowQueue::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

std::optional<platform::MessageRecorder::Post> WindowQueue::take() {
  std::lock_guard lock(mutex_);
  if (posts_.empty()) return std::nullopt;
  const auto post = posts_.front();
  posts_.pop_front();
  return post;
}

void WindowQueue::waitForWork(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return woken_ || !posts_.empty(); });
  // Clearing the flag makes each wake count once; a post still queued keeps the next wait from
  // blocking.
  woken_ = false;
}

void RecordingView::enableControl(Control control, bool enabled) {
  log.push_back(std::string("enable ") + nameOf(control) + (enabled ? " 1" : " 0"));
}

void RecordingView::setBarRange(Bar bar, int maximum) {
  log.push_back(std::string("range ") + nameOf(bar) + " " + std::to_string(maximum));
}

void RecordingView::setBarPosition(Bar bar, int position) {
  log.push_back(std::string("position ") + nameOf(bar) + " " + std::to_string(position));
}

platform::WindowHandle RecordingView::barWindow(Bar bar) {
  return bar == Bar::init_bar ? &initBar : &progBar;
}

void RecordingView::repost(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  log.push_back("repost " + std::to_string(message));
  window.post(message, wParam, lParam);
}

void RecordingView::requestClose() {
  log.push_back("close request");
  // A refused close leaves closed false.
  closed = behaviour->closeRequested();
}

DialogHarness::DialogHarness()
    : server(
          [this](platform::WindowHandle, const std::string& text, const std::string& caption,
                 std::uint32_t style) {
            view.log.push_back("box " + caption + ": " + text);
            boxes.push_back({caption, text, style});
            if (onBox) onBox(boxes.back());
            // With no queued answer the style's default is pressed, e.g. IDNO for MB_YESNO |
            // MB_DEFBUTTON2.
            if (answers.empty()) return BoxServer::defaultAnswer(style);
            const int answer = answers.front();
            answers.pop_front();
            return answer;
          },
          [this] { view.window.wake(); }),
      behaviour(view, server) {
  // Set before FormCreate, so any requestClose from then on reaches the behaviour.
  view.behaviour = &behaviour;
  behaviour.FormCreate();
}

void DialogHarness::deliverQueued() {
  server.servePending();
  // Loops until take finds the queue empty, so posts that handlers add during delivery are handed
  // over too.
  while (const auto post = view.window.take())
    behaviour.message(post->message, post->wParam, post->lParam);
}

bool DialogHarness::runUntil(const std::function<bool()>& done, int limitMs) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    deliverQueued();
    // done is checked before the limit, so an already true predicate returns true even when
    // limitMs is 0.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= limit) return false;
    view.window.waitForWork(std::chrono::milliseconds(20));
  }
}

int DialogHarness::find(const std::string& prefix, int from) const {
  for (int i = from; i < static_cast<int>(view.log.size()); ++i)
    if (view.log[i].rfind(prefix, 0) == 0) return i;
  return -1;
}

}  // namespace r7k::dialog::test
