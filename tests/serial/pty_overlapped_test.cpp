// The Linux layer's background operations and comm events on a pseudo-terminal, through the seam.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "message_pump.h"
#include "platform/serial_api.h"
#include "pty_fixture.h"

namespace r7k {
namespace {

using namespace platform;

// Opens COM7 through the layer itself, with the second CreateFile argument true, and keeps one
// Overlapped record with its own event for the background reads and writes.
class PosixBackground : public PtyTest {
 protected:
  void SetUp() override {
    PtyTest::SetUp();
    master = publish(7);
    handle = api.CreateFile("\\\\.\\COM7", true);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    Dcb dcb;
    // The current state is read first, so only the rate and byte size change and the other fields
    // keep what the layer set.
    ASSERT_TRUE(api.GetCommState(handle, dcb));
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    ASSERT_TRUE(api.SetCommState(handle, dcb));  // raw bytes
    record.hEvent = api.CreateEvent();
    ASSERT_NE(record.hEvent, NULL_HANDLE);
  }
  void TearDown() override {
    // The order matters. Closing the handle first ends pending WaitCommEvent calls. Clearing
    // waits_ then blocks until those std::async tasks finish, because the last future of an async
    // task waits for it. Only after that are the event and the masters closed.
    if (handle != INVALID_HANDLE_VALUE) api.CloseHandle(handle);  // ends any wait still running
    waits_.clear();
    api.CloseHandle(record.hEvent);
    PtyTest::TearDown();
  }

  // One WaitCommEvent on another thread: its mask (0xDEAD for failure), or nothing while it still
  // waits after `patience`.
  using Outcome = std::optional<std::uint32_t>;
  // Uses a shared_future so get can be called again after an earlier call timed out with nullopt,
  // as the mask-change test does with blocked.
  struct Wait {
    std::shared_future<Outcome> result;
    Outcome get(std::chrono::milliseconds patience = kPatience) const {
      if (result.wait_for(patience) != std::future_status::ready) return std::nullopt;
      return result.get();
    }
  };
  // Each future is also kept in waits_, so its thread is joined at tear-down even when the test
  // drops the Wait.
  Wait startWait() {
    waits_.push_back(std::async(std::launch::async, [this]() -> Outcome {
                       std::uint32_t mask = 0;
                       if (!api.WaitCommEvent(handle, mask)) return 0xDEADu;
                       return mask;
                     }).share());
    return Wait{waits_.back()};
  }

  SerialApi& api = serialApi();
  int master = -1;
  Handle handle = INVALID_HANDLE_VALUE;
  Overlapped record;

 private:
  std::vector<std::shared_future<Outcome>> waits_;  // outlive the test body; joined at tear-down
};

TEST_F(PosixBackground, AReadThatMayWaitStaysPendingAndCompletesThroughItsEvent) {
  // The all-zero setting makes the 4-byte read pending. Before any data arrives, a non-waiting
  // GetOverlappedResult reports ERROR_IO_INCOMPLETE. Completion comes only after both 2-byte
  // writes.
  ASSERT_TRUE(api.SetCommTimeouts(handle, {0, 0, 0, 0, 0}));  // wait for the whole count
  char buffer[5] = {};
  std::uint32_t got = 99;
  EXPECT_FALSE(api.ReadFile(handle, buffer, 4, &got, &record));
  EXPECT_EQ(api.GetLastError(), ERROR_IO_PENDING);
  std::uint32_t transferred = 0;
  EXPECT_FALSE(api.GetOverlappedResult(handle, record, transferred, false));
  EXPECT_EQ(api.GetLastError(), ERROR_IO_INCOMPLETE);
  writeMaster(master, "ab");
  writeMaster(master, "cd");
  ASSERT_EQ(api.WaitForSingleObject(record.hEvent, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(api.GetOverlappedResult(handle, record, transferred, false));
  EXPECT_EQ(transferred, 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST_F(PosixBackground, ATotalTimeOutEndsAPendingReadWithWhatCame) {
  ASSERT_TRUE(api.SetCommTimeouts(handle, {0, 0, 30, 0, 0}));
  char buffer[8] = {};
  std::uint32_t got = 0;
  EXPECT_FALSE(api.ReadFile(handle, buffer, 8, &got, &record));
  std::uint32_t transferred = 99;
  // The true argument waits until the 30 time-out ends the read. It succeeds with 0 bytes, since
  // nothing came.
  EXPECT_TRUE(api.GetOverlappedResult(handle, record, transferred, true));
  EXPECT_EQ(transferred, 0u);
}

TEST_F(PosixBackground, ClosingTheHandleAbortsAPendingRead) {
  ASSERT_TRUE(api.SetCommTimeouts(handle, {0, 0, 0, 0, 0}));
  char buffer[4] = {};
  std::uint32_t got = 0;
  ASSERT_FALSE(api.ReadFile(handle, buffer, 4, &got, &record));
  EXPECT_TRUE(api.CloseHandle(handle));
  // Marked invalid so TearDown does not close the handle a second time.
  handle = INVALID_HANDLE_VALUE;
  EXPECT_EQ(api.WaitForSingleObject(record.hEvent, 5000), WAIT_OBJECT_0);
}

TEST_F(PosixBackground, AWriteTheDriverCannotTakeWholeCompletesAsTheFarEndReads) {
  const std::string data(65536, 'w');
  std::uint32_t written = 99;
  // 65536 bytes is more than the pseudo-terminal takes at once, so the write stays pending with
  // written at 0. A second write on another record is refused with an error other than
  // ERROR_IO_PENDING.
  ASSERT_FALSE(api.WriteFile(handle, data.data(), 65536, &written, &record));
  EXPECT_EQ(api.GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(written, 0u);
  Overlapped second;
  EXPECT_FALSE(api.WriteFile(handle, "x", 1, &written, &second)) << "one write at a time";
  EXPECT_NE(api.GetLastError(), ERROR_IO_PENDING);

  std::string far;
  std::thread reader([&] { far = readMaster(master, 65536); });
  const std::uint32_t signalled = api.WaitForSingleObject(record.hEvent, 10000);
  reader.join();
  ASSERT_EQ(signalled, WAIT_OBJECT_0);
  std::uint32_t transferred = 0;
  EXPECT_TRUE(api.GetOverlappedResult(handle, record, transferred, false));
  EXPECT_EQ(transferred, 65536u);
  EXPECT_EQ(far, data);
}

// The driver may wake its readers more than once for one arrival, but bytes that wait unread do
// not keep the wait returning.
TEST_F(PosixBackground, ReceiveCharacterComesPerArrivalNotWhileBytesWaitAndAMaskChangeEndsAWait) {
  ASSERT_TRUE(api.SetCommMask(handle, EV_RXCHAR));
  Wait first = startWait();
  writeMaster(master, "x");
  EXPECT_EQ(first.get(), EV_RXCHAR);

  std::optional<Wait> blocked;
  // Up to three waits of 30 ms each, because one arrival may wake the driver more than once. The
  // first wait that stays blocked proves the unread 'x' alone does not keep it returning.
  for (int i = 0; i < 3 && !blocked; ++i) {
    Wait next = startWait();
    if (!next.get(std::chrono::milliseconds(30))) blocked = next;
  }
  ASSERT_TRUE(blocked.has_value()) << "the unread byte keeps being reported";
  ASSERT_TRUE(api.SetCommMask(handle, EV_RXCHAR | EV_TXEMPTY));
  EXPECT_EQ(blocked->get(), 0u) << "a mask change ends the wait with nothing to report";

  // After the mask change, a fresh wait reports the new arrival of 'y'.
  Wait third = startWait();
  writeMaster(master, "y");
  EXPECT_EQ(third.get(), EV_RXCHAR);
}

TEST_F(PosixBackground, TransmitEmptyFollowsBytesHandedOver) {
  ASSERT_TRUE(api.SetCommMask(handle, EV_TXEMPTY));
  std::uint32_t written = 0;
  // A plain write with no record. The wait started afterwards still reports EV_TXEMPTY.
  ASSERT_TRUE(api.WriteFile(handle, "abc", 3, &written, nullptr));
  Wait wait = startWait();
  EXPECT_EQ(wait.get(), EV_TXEMPTY);
  EXPECT_EQ(readMaster(master, 3), "abc");
}

TEST_F(PosixBackground, APseudoTerminalHasNoLineEventsAndClosingEndsTheWait) {
  ASSERT_TRUE(api.SetCommMask(handle, EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR));
  Wait wait = startWait();
  // The mask holds only line events, and a pseudo-terminal produces none of them. The wait is
  // still blocked after 30 ms and fails once the handle is closed.
  writeMaster(master, "z");  // not in the mask
  EXPECT_EQ(wait.get(std::chrono::milliseconds(30)), std::nullopt);
  EXPECT_TRUE(api.CloseHandle(handle));
  handle = INVALID_HANDLE_VALUE;
  EXPECT_EQ(wait.get(), 0xDEADu) << "failure";
}

}  // namespace
}  // namespace r7k
