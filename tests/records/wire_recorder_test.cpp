// The wire recorder on the native serial calls and a real pseudo-terminal.
#include "records/wire_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/test_folders.h"

namespace r7k::records {
namespace {

using cli::testing_support::PtyPair;

// Reads from the port until something arrives or the device fails; false on failure.
bool readSome(platform::SerialApi& api, platform::Handle h, std::uint32_t& got) {
  std::uint8_t buffer[64];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  got = 0;
  while (got == 0 && std::chrono::steady_clock::now() < deadline) {
    if (!api.ReadFile(h, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(WireRecorder, KeepsTheLastBytesBothWaysAndNoticesAHangUp) {
  auto modem = std::make_unique<PtyPair>();
  WireRecorder api(platform::nativeSerialApi());
  const std::string name = modem->slave();
  api.begin(name);
  const platform::Handle h = api.CreateFile(name, false);
  ASSERT_NE(h, platform::INVALID_HANDLE_VALUE);
  // The line settings make the terminal raw: bytes arrive as they come, not by lines.
  platform::Dcb dcb;
  ASSERT_TRUE(api.GetCommState(h, dcb));
  ASSERT_TRUE(api.SetCommState(h, dcb));
  platform::CommTimeouts immediate;
  immediate.ReadIntervalTimeout = 0xFFFFFFFF;
  ASSERT_TRUE(api.SetCommTimeouts(h, immediate));

  // 300 bytes out: only the last 256 are kept, as one run of TX.
  std::vector<std::uint8_t> sent(300);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i);
  std::uint32_t written = 0;
  ASSERT_TRUE(api.WriteFile(h, sent.data(), 300, &written, nullptr));
  ASSERT_EQ(written, 300u);
  std::vector<std::uint8_t> atModem(300);
  std::size_t taken = 0;
  while (taken < 300) {
    const ssize_t n = ::read(modem->master(), atModem.data() + taken, 300 - taken);
    ASSERT_GT(n, 0);
    taken += static_cast<std::size_t>(n);
  }
  const std::uint8_t answer[] = {0x06, 0x15};
  ASSERT_EQ(::write(modem->master(), answer, 2), 2);
  std::uint32_t got = 0;
  ASSERT_TRUE(readSome(api, h, got));
  ASSERT_EQ(got, 2u);

  WireSummary summary = api.summary(name);
  EXPECT_FALSE(summary.deviceFailed);
  // Bytes 46 (0x2E) to 299 (0x2B after wrapping) are 254 bytes, then the two read.
  EXPECT_EQ(summary.lastBytes.rfind("TX 2E 2F 30", 0), 0u) << summary.lastBytes;
  EXPECT_NE(summary.lastBytes.find("2A 2B RX 06 15"), std::string::npos) << summary.lastBytes;
  EXPECT_EQ(summary.lastBytes.size(), std::string("TX").size() + 254 * 3 + 3 + 2 * 3);

  // The other end goes away: the next read fails and the record says so.
  modem.reset();
  EXPECT_FALSE(readSome(api, h, got));
  summary = api.summary(name);
  EXPECT_TRUE(summary.deviceFailed);
  EXPECT_EQ(summary.failure.rfind("read failed: ", 0), 0u) << summary.failure;
  EXPECT_TRUE(api.CloseHandle(h));

  // A new run of the same port starts a clean record.
  api.begin(name);
  EXPECT_FALSE(api.summary(name).deviceFailed);
  EXPECT_EQ(api.summary(name).lastBytes, "");
}

}  // namespace
}  // namespace r7k::records
