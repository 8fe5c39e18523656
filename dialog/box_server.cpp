#include "dialog/box_server.h"

#include <utility>

namespace r7k::dialog {

BoxServer::BoxServer(ShowBox showOnGuiThread, std::function<void()> wakeGuiThread,
                     GuiThreadWait* guiWait)
    : show_(std::move(showOnGuiThread)),
      wake_(std::move(wakeGuiThread)),
      guiWait_(guiWait),
      guiThread_(std::this_thread::get_id()),
      shared_(std::make_shared<Shared>()) {
  shared_->server = this;
  installed_.emplace([shared = shared_](platform::WindowHandle owner, const std::string& text,
                                        const std::string& caption, std::uint32_t style) {
    return ask(*shared, owner, text, caption, style);
  });
}

BoxServer::~BoxServer() {
  installed_.reset();
  // Nobody will show what is still queued: release the askers with the default answers, and let
  // them leave before the server goes. A thread that copied the handler before it was removed
  // finds the server closing and takes the default answer without reaching it.
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  for (Request* request : shared_->pending) request->answer = defaultAnswer(request->style);
  shared_->pending.clear();
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [this] { return shared_->askers == 0; });
  shared_->server = nullptr;
}

int BoxServer::defaultAnswer(std::uint32_t style) {
  if ((style & 0x000F) != platform::MB_YESNO) return platform::IDOK;
  return (style & platform::MB_DEFBUTTON2) ? platform::IDNO : platform::IDYES;
}

int BoxServer::ask(platform::WindowHandle owner, const std::string& text,
                   const std::string& caption, std::uint32_t style) {
  return ask(*shared_, owner, text, caption, style);
}

int BoxServer::ask(Shared& shared, platform::WindowHandle owner, const std::string& text,
                   const std::string& caption, std::uint32_t style) {
  Request request{owner, text, caption, style, std::nullopt};
  BoxServer* server = nullptr;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.closing || shared.server == nullptr) return defaultAnswer(style);
    server = shared.server;
    // The GUI thread shows its own boxes at once; it is also the thread that ends the server, so
    // the server stays while it shows one.
    if (std::this_thread::get_id() != server->guiThread_) {
      shared.pending.push_back(&request);
      ++shared.askers;  // from here on the server waits for this thread before it ends
    }
  }
  if (std::this_thread::get_id() == server->guiThread_)
    return server->show_(owner, text, caption, style);

  shared.changed.notify_all();  // a GUI thread waiting for a worker takes it from here
  server->wakeWaits();
  server->wake_();  // ... otherwise its event loop does
  std::unique_lock lock(shared.mutex);
  shared.changed.wait(lock, [&] { return request.answer.has_value(); });
  --shared.askers;
  shared.changed.notify_all();  // a closing server waits for the last asker to leave
  return *request.answer;
}

void BoxServer::wakeWaits() {
  if (guiWait_ != nullptr) guiWait_->wake();
}

BoxServer::Request* BoxServer::takeRequest() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->pending.empty()) return nullptr;
  Request* request = shared_->pending.front();
  shared_->pending.pop_front();
  return request;
}

void BoxServer::serve(Request& request) {
  const auto answer = [this, &request](int button) {
    std::lock_guard lock(shared_->mutex);
    request.answer = button;
    shared_->changed.notify_all();
  };
  ++showingAsked_;
  int button = 0;
  try {
    button = show_(request.owner, request.text, request.caption, request.style);
  } catch (...) {
    // The asker must not wait for an answer that will never come.
    --showingAsked_;
    answer(defaultAnswer(request.style));
    throw;
  }
  --showingAsked_;
  answer(button);
}

void BoxServer::servePending() {
  while (Request* request = takeRequest()) serve(*request);
}

void BoxServer::waitForThread(platform::Thread& thread) {
  if (thread.Suspended()) return;
  bool ended = false;
  thread.notifyWhenFinished([this, &ended] {
    {
      std::lock_guard lock(shared_->mutex);
      ended = true;
      shared_->changed.notify_all();
    }
    wakeWaits();
  });
  // The callback names this frame's `ended`: it goes when the frame goes, a throwing show too.
  struct Unsubscribe {
    platform::Thread& thread;
    ~Unsubscribe() { thread.notifyWhenFinished(nullptr); }
  } unsubscribe{thread};
  for (;;) {
    Request* request = nullptr;
    {
      std::unique_lock lock(shared_->mutex);
      if (guiWait_ == nullptr)
        shared_->changed.wait(lock, [&] { return ended || !shared_->pending.empty(); });
      if (!shared_->pending.empty()) {
        request = shared_->pending.front();
        shared_->pending.pop_front();
      } else if (ended) {
        break;
      }
    }
    if (request != nullptr)
      serve(*request);
    else
      guiWait_->block();
  }
  thread.WaitFor();
}

}  // namespace r7k::dialog
