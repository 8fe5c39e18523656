// Background mode on real pseudo-terminals: the event thread waits in the Linux layer, the test
// thread pumps the hidden window as the component's message loop, the test holds the master end.
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "message_pump.h"
#include "platform/serial_api.h"
#include "pty_fixture.h"
#include "serial/comm95.h"

namespace r7k {
namespace {

class PtyBackground : public PtyTest {
 protected:
  void SetUp() override {
    PtyTest::SetUp();
    master = publish(5);
    port.Portin_nro = COM5;
    port.setover(true);
    port.tulleet_merkit = [this](TLorvikCommPort* p) {
      received.append(p->rxBuffer, static_cast<std::size_t>(p->rxCount));
      terminated = terminated && p->rxBuffer[p->rxCount] == '\0';
    };
    port.lahteneet_merkit = [this](TLorvikCommPort*) { ++sent; };
    port.tapahtumat = [this](TLorvikCommPort*) { ++dispatched; };
  }

  void open(TCommEventSet events) {
    port.Eventit = events;
    port.aukaise();
    ASSERT_TRUE(port.isOpen) << ::testing::PrintToString(boxTexts());
    ASSERT_NE(port.eventThread, nullptr);
  }

  // Reads what the master end has now, without waiting.
  std::string drainMaster() {
    std::string got;
    char buffer[4096];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master = -1;
  TLorvikCommPort port;
  std::string received;
  bool terminated = true;
  int sent = 0;
  int dispatched = 0;
};

TEST_F(PtyBackground, ArrivingBytesAreReadByTheDispatchIntoRxBuffer) {
  open({ceRxChar});
  port.vaihda_rx_raja(64);
  writeMaster(master, "hello");
  ASSERT_TRUE(pumpUntil(port, [&] { return received.size() >= 5; })) << received;
  writeMaster(master, " modem");
  ASSERT_TRUE(pumpUntil(port, [&] { return received.size() >= 11; })) << received;
  EXPECT_EQ(received, "hello modem");
  EXPECT_TRUE(terminated) << "the bytes read are followed by a zero byte";
  EXPECT_EQ(port.merkkien_maara(), port.rxCount);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxTexts());
}

TEST_F(PtyBackground, WritesThatFinishAtOnceAreReportedOnceEachAndNotCountedAgain) {
  open({ceRxChar, ceTxEmpty});
  port.lahetettavat(mallocCopy("abc"), 3);
  port.lahetettavat(mallocCopy("de"), 2);
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(readMaster(master, 5), "abcde");
  // Transmit-empty follows; with nothing outstanding it ends no write and counts nothing.
  ASSERT_TRUE(pumpUntil(port, [&] { return dispatched >= 1; }));
  EXPECT_EQ(port.lastEvent & platform::EV_TXEMPTY, platform::EV_TXEMPTY);
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(port.txCount, 0);
  EXPECT_TRUE(port.txIdle);
}

// A queue larger than the pseudo-terminal takes at once: the write stays outstanding while the far
// end reads, more bytes queue behind it, a block that does not fit is dropped, and the queue
// drains through transmit-empty with one report at its end.
TEST_F(PtyBackground, AQueueLargerThanTheDriverTakesDrainsAndAnOverflowIsDropped) {
  constexpr int kFirst = 65536, kSecond = 4000;
  port.vaihda_tx_size(kFirst + kSecond);
  open({ceTxEmpty});
  std::string first(kFirst, '\0'), second(kSecond, 'z');
  for (int i = 0; i < kFirst; ++i) first[i] = static_cast<char>('A' + i % 23);
  port.lahetettavat(mallocCopy(first), kFirst);
  ASSERT_FALSE(port.txIdle) << "the pseudo-terminal cannot take 64 KiB at once";
  port.lahetettavat(mallocCopy(second), kSecond);
  port.lahetettavat(mallocCopy("overflow"), 8);
  EXPECT_EQ(port.txCount, kFirst + kSecond);
  EXPECT_EQ(sent, 0);

  std::string far;
  std::thread reader([&] { far = readMaster(master, kFirst + kSecond); });
  const bool drained = pumpUntil(port, [&] { return sent == 1; });
  reader.join();
  ASSERT_TRUE(drained);
  EXPECT_EQ(far, first + second);
  EXPECT_EQ(port.txCount, 0);
  EXPECT_TRUE(port.txIdle);
  ASSERT_TRUE(pumpUntil(port, [&] { return port.txIdle; }));
  EXPECT_EQ(drainMaster(), "") << "the dropped block never went out";
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxTexts());
}

TEST_F(PtyBackground, ClosingEndsTheWaitingThreadAndFreesThePort) {
  open({ceRxChar});
  writeMaster(master, "x");
  ASSERT_TRUE(pumpUntil(port, [&] { return dispatched >= 1; }));
  port.sulje();  // the thread is back in its wait for comm events
  EXPECT_EQ(port.eventThread, nullptr);
  port.aukaise();  // the device was let go: it opens again, with a new thread
  ASSERT_TRUE(port.isOpen) << ::testing::PrintToString(boxTexts());
  EXPECT_NE(port.eventThread, nullptr);
  port.sulje();
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxTexts());
}

TEST_F(PtyBackground, AMaskThatArrivesAfterCloseIsDropped) {
  open({ceRxChar});
  port.vaihda_rx_raja(16);
  writeMaster(master, "late");
  ASSERT_TRUE(port.hiddenWindow().waitForMessage(kPatience));  // posted, not yet dispatched
  port.sulje();
  platform::PostMessage(port.windowHandle, platform::WM_COMM_EVENT, platform::EV_RXCHAR, 0);
  EXPECT_GE(port.hiddenWindow().dispatchPending(), 2u);
  EXPECT_EQ(dispatched, 0);
  EXPECT_EQ(received, "");
}

// The hang-up ends the event thread's wait without a receive event: whatever the thread posts
// after it is pumped, and nothing reaches the receive handler; close still joins the thread.
TEST_F(PtyBackground, AHungUpLineEndsTheWaitAndCloseStillJoins) {
  open({ceRxChar});
  closeMaster(master);
  if (port.hiddenWindow().waitForMessage(std::chrono::milliseconds(200)))
    port.hiddenWindow().dispatchPending();
  EXPECT_EQ(dispatched, 0);
  EXPECT_EQ(received, "");
  port.sulje();
  EXPECT_EQ(port.eventThread, nullptr);
}

}  // namespace
}  // namespace r7k
