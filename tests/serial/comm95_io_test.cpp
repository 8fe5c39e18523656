/*
 * Tests the data-moving methods of an already opened TLorvikCommPort against the fake platform
 * API, checking which platform calls each method makes, what it returns and which message boxes it
 * shows. The fixture opens the port in direct mode and then clears the call log, so each test
 * counts only its own calls. Reads are sized by RX_notify and capped by the receive size. Failures
 * either return quietly or show one box whose text and caption the tests compare as "text |
 * caption". The last test caps the address space so that allocating the read block fails.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fake_port_fixture.h"
#include "serial/comm95.h"

namespace r7k {
namespace {

using Strings = std::vector<std::string>;

// A port opened on the fake device.
class CommPortIo : public FakePortTest {
 protected:
  // Opening happens before every test. The assert stops a test whose opening failed, and clearing
  // the calls keeps the opening's own calls out of countOf and lastCall.
  void SetUp() override {
    port.aukaise();
    ASSERT_TRUE(port.isOpen);
    fake.clearCalls();
  }
  TLorvikCommPort port;
};

// A direct-mode port writes with one non-overlapped WriteFile that carries exactly the given
// bytes, and the method returns the length passed in.
TEST_F(CommPortIo, WriteDirectIsOneWriteWithoutRecord) {
  EXPECT_EQ(port.WriteDirect("MJDUHFV", 7), 7);
  const auto writes = fake.callsNamed("WriteFile");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_FALSE(writes[0].overlapped);
  EXPECT_EQ(std::string(writes[0].bytes.begin(), writes[0].bytes.end()), "MJDUHFV");
}

// A WriteFile that fails gives 0 and no box, unlike the bad arguments below, which do show one.
TEST_F(CommPortIo, FailedWriteIsZeroWithoutABox) {
  fake.failCall("WriteFile");
  EXPECT_EQ(port.WriteDirect("abc", 3), 0);
  EXPECT_TRUE(boxes.boxes().empty());
}

// Once the port is closed, each method returns before touching the device. ReadDirect still sets
// the count to 0, even though it started at 99.
TEST_F(CommPortIo, ClosedPortMovesNothingAndShowsNothing) {
  port.sulje();
  fake.clearCalls();
  EXPECT_EQ(port.WriteDirect("abc", 3), 0);
  unsigned long count = 99;
  EXPECT_EQ(port.ReadDirect(&count), nullptr);
  EXPECT_EQ(count, 0u);
  port.flushrx();
  port.flushtx();
  port.lue_turhat();
  port.laheta_merkki('x');
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_TRUE(boxes.boxes().empty());
}

// Null data, a negative length and a null count pointer are each turned away before any device
// call. Each box embeds the platform's text for an invalid parameter.
TEST_F(CommPortIo, BadArgumentsTakeTheErrorBoxWithNothingMoved) {
  const std::string reason = fake.FormatMessage(platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(port.WriteDirect(nullptr, 5), 0);
  EXPECT_EQ(port.WriteDirect("abc", -1), 0);
  EXPECT_EQ(port.ReadDirect(nullptr), nullptr);
  EXPECT_EQ(boxTexts(), (Strings{"Direct write error: " + reason + " | Port write failed",
                                 "Direct write error: " + reason + " | Port write failed",
                                 "Direct read error: " + reason + " | Port read failed"}));
  EXPECT_EQ(fake.countOf("WriteFile"), 0u);
  EXPECT_EQ(fake.countOf("ReadFile"), 0u);
}

// A fault thrown inside the platform call is caught. The box shows the fake's text for the last
// error set, 31 here.
TEST_F(CommPortIo, FaultInsideTheCallShowsTheLastErrorsText) {
  fake.setFailureError(31);
  fake.failCall("WriteFile", 0, platform::FakeSerialApi::Failure::Throw);
  fake.failCall("ReadFile", 0, platform::FakeSerialApi::Failure::Throw);
  EXPECT_EQ(port.WriteDirect("abc", 3), 0);
  unsigned long count = 99;
  EXPECT_EQ(port.ReadDirect(&count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(boxTexts(), (Strings{"Direct write error: fake error 31 | Port write failed",
                                 "Direct read error: fake error 31 | Port read failed"}));
}

// ReadDirect asks for RX_notify bytes, which vaihda_rx_raja sets. With ten bytes waiting and a
// limit of 4, the first read gets "0123". With a limit of 100, the next read gets the other six.
// With nothing left, a block is still returned with a count of 0, so the caller must always free
// it.
TEST_F(CommPortIo, ReadDirectAsksForRxNotifyAndHandsOverWhatArrived) {
  fake.pushInput("0123456789");
  port.vaihda_rx_raja(4);
  unsigned long count = 0;
  char* block = port.ReadDirect(&count);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, count), "0123");
  std::free(block);
  EXPECT_EQ(fake.lastCall("ReadFile")->value, 4u);
  EXPECT_FALSE(fake.lastCall("ReadFile")->overlapped);

  port.vaihda_rx_raja(100);
  block = port.ReadDirect(&count);
  EXPECT_EQ(std::string(block, count), "456789");
  std::free(block);

  block = port.ReadDirect(&count);  // nothing waiting: a block all the same, and 0
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(count, 0u);
  std::free(block);
}

// A limit of 5000 is cut to the 512-byte receive size, so ReadFile asks for 512.
TEST_F(CommPortIo, ReadNeverAsksBeyondTheReceiveSize) {
  port.vaihda_rx_raja(5000);
  unsigned long count = 0;
  std::free(port.ReadDirect(&count));
  EXPECT_EQ(fake.lastCall("ReadFile")->value, 512u);
}

// A negative limit becomes a request for 0 bytes. The four waiting bytes stay in the fake.
TEST_F(CommPortIo, NegativeRxNotifyAsksForNothing) {
  fake.pushInput("data");
  port.vaihda_rx_raja(-7);
  unsigned long count = 99;
  char* block = port.ReadDirect(&count);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(count, 0u);
  std::free(block);
  EXPECT_EQ(fake.lastCall("ReadFile")->value, 0u);
  EXPECT_EQ(fake.pendingInput(), 4u);
}

// flushrx and lue_turhat both purge the receive side and flushtx purges the transmit side. When
// purging fails, each call shows its own box.
TEST_F(CommPortIo, PurgesAndTheirFailures) {
  port.flushrx();
  port.lue_turhat();
  port.flushtx();
  std::vector<std::uint32_t> flags;
  for (const auto& c : fake.callsNamed("PurgeComm")) flags.push_back(c.value);
  EXPECT_EQ(flags, (std::vector<std::uint32_t>{platform::PURGE_RXCLEAR, platform::PURGE_RXCLEAR,
                                               platform::PURGE_TXCLEAR}));
  fake.failCall("PurgeComm");
  port.flushrx();
  port.flushtx();
  EXPECT_EQ(boxTexts(), (Strings{"Rx buffer purge failed | Port set failed",
                                 "Tx buffer purge failed | Port set failed"}));
}

// laheta_merkki sends one byte through TransmitCommChar rather than the write path.
TEST_F(CommPortIo, OneCharacterAheadOfTheQueue) {
  port.laheta_merkki('\x1b');
  EXPECT_EQ(fake.lastCall("TransmitCommChar")->bytes, std::vector<std::uint8_t>{0x1b});
  fake.failCall("TransmitCommChar");
  port.laheta_merkki('x');
  EXPECT_EQ(boxTexts(),
            Strings{"Interrupt character doesn't trasmit correctly | Port set failed"});
}

// Each status method tests only its own bit. A failed status query reads as false.
TEST_F(CommPortIo, ModemStatusLines) {
  fake.setModemStatus(platform::MS_CTS_ON);
  EXPECT_TRUE(port.CTS_status());
  EXPECT_FALSE(port.DSR_status());
  fake.setModemStatus(platform::MS_DSR_ON);
  EXPECT_FALSE(port.CTS_status());
  EXPECT_TRUE(port.DSR_status());
  fake.failCall("GetCommModemStatus");
  EXPECT_FALSE(port.DSR_status());
}

// merkkien_maara reports rxCount. The two copy methods return nullptr while nothing is held.
// Otherwise they return a malloc'd copy one byte longer than the count: 3 held gives 4 bytes and 6
// held gives 7. The caller frees these copies.
TEST_F(CommPortIo, HeldBytesCopiesAndCounts) {
  EXPECT_EQ(port.merkkien_maara(), 0);
  EXPECT_EQ(port.lue_rx_char(), nullptr);
  EXPECT_EQ(port.lue_tx_char(), nullptr);
  std::memcpy(port.rxBuffer, "hey", 4);
  port.rxCount = 3;
  std::memcpy(port.txBuffer, "queued!", 7);
  port.txCount = 6;
  EXPECT_EQ(port.merkkien_maara(), 3);
  char* rx = port.lue_rx_char();
  EXPECT_EQ(std::memcmp(rx, "hey", 4), 0) << "with its terminating zero";
  char* tx = port.lue_tx_char();
  EXPECT_EQ(std::memcmp(tx, "queued!", 7), 0) << "and the byte after the queue";
  std::free(rx);
  std::free(tx);

  // Shrinking the receive size to 2 clamps the held count from 3 to 2.
  port.vaihda_rx_size(2);  // a smaller block cannot hold what was held
  EXPECT_EQ(port.merkkien_maara(), 2);
}

// mikavika puts the code into the box text. DirectCount comes from GetFileSize on the port's own
// handle, which is 0 here.
TEST_F(CommPortIo, ErrorCodeBoxAndFileSize) {
  port.mikavika(-42);
  EXPECT_EQ(boxTexts(), Strings{"Error -42 occured | Port set failed"});
  EXPECT_EQ(port.DirectCount(), 0u);
  EXPECT_EQ(fake.lastCall("GetFileSize")->handle, port.portHandle);
}

#ifndef _WIN32  // the address space is capped with POSIX resource limits
// The sanitizers' allocators end the program where malloc would return null.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMallocCanFail = false;
#else
// True when malloc may return null under the address-space cap. Sanitizer builds set it to false.
constexpr bool kMallocCanFail = true;
#endif

// Caps this process's address space a little above what it uses, for one scope.
class AddressSpaceCap {
 public:
  // The soft limit becomes the process's current size in pages from statm, times the page size,
  // plus the headroom. The hard limit is left as it was, and applied_ records whether setrlimit
  // succeeded.
  explicit AddressSpaceCap(std::size_t headroom) {
    ::getrlimit(RLIMIT_AS, &previous_);
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit capped = previous_;
    capped.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    applied_ = ::setrlimit(RLIMIT_AS, &capped) == 0;
  }
  // Restoring the saved limit makes the cap last only for the object's scope.
  ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &previous_); }
  bool applied() const { return applied_; }

 private:
  rlimit previous_{};
  bool applied_ = false;
};

// With RX_notify set directly to 1 << 30 and only 64 MiB of headroom, the read block cannot be
// had. ReadDirect must then return null with a count of 0, make no ReadFile call and show the
// out-of-memory text. The EXPECT_NE proves that text is different from the invalid-parameter one.
TEST_F(CommPortIo, ReadBlockThatCannotBeHadHasItsOwnText) {
  if (!kMallocCanFail) GTEST_SKIP() << "the sanitizer's allocator never returns null";
  port.RX_notify = 1 << 30;
  unsigned long count = 99;
  char* block = nullptr;
  {
    // The inner scope lifts the cap before the checks below run, since they allocate.
    AddressSpaceCap cap(64 << 20);
    ASSERT_TRUE(cap.applied());
    block = port.ReadDirect(&count);
  }
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fake.countOf("ReadFile"), 0u);
  const std::string reason = fake.FormatMessage(platform::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_NE(reason, fake.FormatMessage(platform::ERROR_INVALID_PARAMETER));
  EXPECT_EQ(boxTexts(), Strings{"Direct read error: " + reason + " | Port read failed"});
}
#endif

}  // namespace
}  // namespace r7k
