#include "cli/port_run.h"

#include "platform/interrupt_signal.h"

namespace r7k::cli {

PortRun::PortRun(MappedPort port, const FlashImage& image, RunEventQueue& queue, std::size_t index)
    : port_(std::move(port)), image_(image), queue_(queue), index_(index), windows_(queue, index) {
  fillStandardJob(job_, image_, port_.comNumber);
  job_.initBarWindow = windows_.initBar();
  job_.progBarWindow = windows_.progBar();
  job_.dialogWindow = windows_.dialog();
}

PortRun::~PortRun() { join(); }

void PortRun::start() {
  const platform::InterruptsBlockedForNewThreads blocked;
  worker_ = std::thread([this] { work(); });
}

void PortRun::join() {
  if (worker_.joinable()) worker_.join();
}

void PortRun::work() {
  workerId_ = std::this_thread::get_id();
  queue_.push({index_, RunEventKind::Started, 0, Clock::now()});
  job_.resultCode = job_.RunFlash();
  platform::PostMessage(job_.dialogWindow, platform::WM_FLASH_DONE, 0, 0);
}

}  // namespace r7k::cli
