#include "dialog/box_server.h"

#include <utility>

namespace r7k::dialog {

BoxServer::BoxServer(ShowBox showOnGuiThread, std::function<void()> wakeGuiThread)
    : show_(std::move(showOnGuiThread)),
      wake_(std::move(wakeGuiThread)),
      guiThread_(std::this_thread::get_id()) {
  installed_.emplace([this](platform::WindowHandle owner, const std::string& text,
                            const std::string& caption,
                            std::uint32_t style) { return ask(owner, text, caption, style); });
}

BoxServer::~BoxServer() {
  installed_.reset();
  // Nobody will show what is still queued: release the askers with the default answers, and let
  // them leave before the lock they wake on goes.
  std::unique_lock lock(mutex_);
  closing_ = true;
  for (Request* request : pending_) request->answer = defaultAnswer(request->style);
  pending_.clear();
  changed_.notify_all();
  changed_.wait(lock, [this] { return askers_ == 0; });
}

int BoxServer::defaultAnswer(std::uint32_t style) {
  if ((style & 0x000F) != platform::MB_YESNO) return platform::IDOK;
  return (style & platform::MB_DEFBUTTON2) ? platform::IDNO : platform::IDYES;
}

int BoxServer::ask(platform::WindowHandle owner, const std::string& text,
                   const std::string& caption, std::uint32_t style) {
  if (std::this_thread::get_id() == guiThread_) return show_(owner, text, caption, style);

  Request request{owner, text, caption, style, std::nullopt};
  {
    std::lock_guard lock(mutex_);
    if (closing_) return defaultAnswer(style);
    pending_.push_back(&request);
    ++askers_;
  }
  changed_.notify_all();  // a GUI thread waiting for a worker takes it from here
  wake_();                // ... otherwise its event loop does
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return request.answer.has_value(); });
  --askers_;
  changed_.notify_all();  // a closing server waits for the last asker to leave
  return *request.answer;
}

BoxServer::Request* BoxServer::takeRequest() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return nullptr;
  Request* request = pending_.front();
  pending_.pop_front();
  return request;
}

void BoxServer::serve(Request& request) {
  const int button = show_(request.owner, request.text, request.caption, request.style);
  std::lock_guard lock(mutex_);
  request.answer = button;
  changed_.notify_all();
}

void BoxServer::servePending() {
  while (Request* request = takeRequest()) serve(*request);
}

void BoxServer::waitForThread(platform::Thread& thread) {
  if (thread.Suspended()) return;
  bool ended = false;
  thread.notifyWhenFinished([this, &ended] {
    std::lock_guard lock(mutex_);
    ended = true;
    changed_.notify_all();
  });
  for (;;) {
    Request* request = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ended || !pending_.empty(); });
      if (pending_.empty()) break;
      request = pending_.front();
      pending_.pop_front();
    }
    serve(*request);
  }
  thread.notifyWhenFinished(nullptr);
  thread.WaitFor();
}

}  // namespace r7k::dialog
