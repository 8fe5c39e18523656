// Background mode through the Win32 backend on a real port: the event thread waits in
// WaitCommEvent on the system's own wait, the test thread pumps the hidden window as the
// component's message loop. The far end is the modem simulator, which answers the flash-mode
// request at 9600 bit/s; the port's COM number comes in R7K_TEST_COM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "message_pump.h"
#include "platform/serial_api.h"
#include "platform/testing/recorders.h"
#include "serial/comm95.h"

namespace r7k {
namespace {

constexpr const char* kRequest = "MJDUHFV";
constexpr const char* kReply = "H3069 OK HR7KUHF+ CRYPTUHF\r\n";

class Win32Background : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* com = std::getenv("R7K_TEST_COM");
    ASSERT_NE(com, nullptr) << "R7K_TEST_COM names the COM number of the simulated modem";
    port.Portin_nro = static_cast<TPortnro>(std::atoi(com) - 1);
    port.setover(true);
    port.tulleet_merkit = [this](TLorvikCommPort* p) {
      received.append(p->rxBuffer, static_cast<std::size_t>(p->rxCount));
    };
    port.lahteneet_merkit = [this](TLorvikCommPort*) { ++sent; };
    port.tapahtumat = [this](TLorvikCommPort* p) { seen |= p->lastEvent; };
  }

  std::vector<std::string> boxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : boxes.boxes()) texts.push_back(box.caption + ": " + box.text);
    return texts;
  }

  platform::BoxRecorder boxes;
  platform::ScopedMessageBoxHandler boxHandler{boxes.handler()};
  TLorvikCommPort port;
  std::string received;
  int sent = 0;
  std::uint32_t seen = 0;
};

TEST_F(Win32Background, TheEventThreadDeliversTransmitEmptyAndReceiveCharacter) {
  port.Eventit = {ceRxChar, ceTxEmpty};
  port.aukaise();
  ASSERT_TRUE(port.isOpen) << ::testing::PrintToString(boxTexts());
  ASSERT_NE(port.eventThread, nullptr);
  port.vaihda_rx_raja(64);

  port.lahetettavat(mallocCopy(kRequest), 7);
  ASSERT_TRUE(pumpUntil(port, [&] { return (seen & platform::EV_TXEMPTY) != 0; }))
      << "no transmit-empty event after the request went out";
  EXPECT_GE(sent, 1);
  ASSERT_TRUE(pumpUntil(port, [&] { return received.size() >= std::string(kReply).size(); }))
      << "received so far: " << received;
  EXPECT_EQ(received, kReply);
  EXPECT_NE(seen & platform::EV_RXCHAR, 0u);
  EXPECT_TRUE(port.txIdle);

  port.sulje();  // the event thread is back in its wait: closing must end it
  EXPECT_EQ(port.eventThread, nullptr);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxTexts());
}

}  // namespace
}  // namespace r7k
