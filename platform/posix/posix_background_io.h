#pragma once
// Background (overlapped) reads and writes of one Linux serial port.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/posix/posix_io.h"
#include "platform/serial_api.h"

namespace r7k::platform::posix {

// An operation that cannot finish at once (a write the driver cannot take whole, a read that the
// time-outs let wait) goes on in a thread of the port's own, which polls the device and, when the
// operation is over, stores its outcome for GetOverlappedResult and signals the record's event.
// Starting an operation resets that event. At most one read and one write are under way at a time.
class BackgroundIo {
 public:
  // `transmitted` runs, with no lock held, each time a background write has handed bytes over.
  BackgroundIo(int fd, std::function<void()> transmitted);
  ~BackgroundIo();
  BackgroundIo(const BackgroundIo&) = delete;
  BackgroundIo& operator=(const BackgroundIo&) = delete;

  // True when the operation finished at once (`done` holds the count). False with the last error
  // ERROR_IO_PENDING when it goes on in the background, or with another error when it failed.
  // `event` is the record's event object (an eventfd), or -1 for none.
  bool read(Overlapped& record, int event, std::uint8_t* buffer, std::uint32_t count,
            const CommTimeouts& timeouts, std::uint32_t& done);
  bool write(Overlapped& record, int event, const std::uint8_t* data, std::uint32_t count,
             std::uint32_t& done);
  // The count of a finished operation (also of a failed one, with false); false with
  // ERROR_IO_INCOMPLETE while it is under way, unless `wait` asks to wait for its end.
  bool result(const Overlapped& record, std::uint32_t& transferred, bool wait);
  bool writePending() const;
  // Ends every operation under way with ERROR_OPERATION_ABORTED and the thread with them.
  void abort();

 private:
  struct Operation {
    Overlapped* record;
    int event;
    std::uint8_t* in;         // read
    const std::uint8_t* out;  // write
    std::uint32_t count;
    std::uint32_t done;
    ReadPlan plan;
    std::int64_t lastProgressMs;
  };
  struct Outcome {
    bool pending = false;
    bool ok = false;
    std::uint32_t count = 0;
    std::uint32_t error = 0;
  };

  bool begin(std::optional<Operation>& slot, Operation op);
  void settle(const Operation& op, bool ok, std::uint32_t error);
  void run();
  // One round of the thread's work; true when a write handed bytes over.
  bool progress(short revents);

  const int fd_;
  const std::function<void()> transmitted_;
  UniqueFd wake_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::optional<Operation> read_;
  std::optional<Operation> write_;
  std::map<const Overlapped*, Outcome> outcomes_;
  bool aborted_ = false;
  std::thread thread_;
};

}  // namespace r7k::platform::posix
