#include "cli/tracing_serial_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/testing/temp_ports_folder.h"
#include "test_folders.h"

namespace r7k::cli {
namespace {

namespace fs = std::filesystem;
using testing_support::PtyPair;

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The native serial calls on a real pseudo-terminal, published as COM4, seen through the tracer.
TEST(TracingSerialApi, LogsWhatPassesTheWireAndForwardsEveryResult) {
  const platform::TempPortsFolder folder;
  PtyPair modem;
  folder.link(4, modem.slave());
  std::string error;
  auto log = TraceLog::open((folder.path() / "trace.log").string(), error);
  ASSERT_TRUE(log) << error;
  platform::SerialApi& native = platform::nativeSerialApi();
  TracingSerialApi api(native, *log);

  const platform::Handle h = api.CreateFile("\\\\.\\COM4", false);
  ASSERT_NE(h, platform::INVALID_HANDLE_VALUE);
  platform::Dcb dcb;
  ASSERT_TRUE(api.GetCommState(h, dcb));
  dcb.BaudRate = 38400;
  EXPECT_TRUE(api.SetCommState(h, dcb));
  EXPECT_TRUE(api.SetCommState(h, dcb));  // no change, no line
  platform::CommTimeouts immediate;
  immediate.ReadIntervalTimeout = 0xFFFFFFFF;
  ASSERT_TRUE(api.SetCommTimeouts(h, immediate));

  const char request[] = "MJDUHFV";
  std::uint32_t written = 0;
  ASSERT_TRUE(api.WriteFile(h, request, 7, &written, nullptr));
  EXPECT_EQ(written, 7u);
  char atModem[7] = {};
  ASSERT_EQ(::read(modem.master(), atModem, sizeof atModem), 7);

  const std::uint8_t answer[] = {0x06, 0x15};
  ASSERT_EQ(::write(modem.master(), answer, sizeof answer), 2);
  std::uint8_t got[16] = {};
  std::uint32_t read = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (read == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(api.ReadFile(h, got, sizeof got, &read, nullptr));
    if (read == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(read, 2u);
  // What the run made of the bytes goes into the trace in its place.
  api.Note(h, "dropped ACK that was waiting before the frame went out");
  EXPECT_TRUE(api.CloseHandle(h));
  api.Note(h, "a note on a closed handle is not traced");

  // A port that reaches nothing: the caller reads the same error as without the tracer.
  EXPECT_EQ(native.CreateFile("\\\\.\\COM200", false), platform::INVALID_HANDLE_VALUE);
  const std::uint32_t nativeError = native.GetLastError();
  EXPECT_EQ(api.CreateFile("\\\\.\\COM200", false), platform::INVALID_HANDLE_VALUE);
  EXPECT_NE(nativeError, 0u);
  EXPECT_EQ(api.GetLastError(), nativeError);

  const std::string trace = fileText(folder.path() / "trace.log");
  // The open line names the device the port reached.
  const std::string expected[] = {" COM4 open \\\\.\\COM4 (" + modem.slave() + ")\n",
                                  " COM4 speed 38400 bit/s\n",
                                  " COM4 TX 4D 4A 44 55 48 46 56  |MJDUHFV|\n",
                                  " COM4 RX 06 15  |..|\n",
                                  " COM4 dropped ACK that was waiting before the frame went out\n",
                                  " COM4 closed\n",
                                  " COM200 open \\\\.\\COM200 failed\n"};
  std::size_t at = 0;
  for (const std::string& line : expected) {
    const std::size_t found = trace.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << trace;
    at = found + line.size();
  }
  // Empty reads and calls without bytes leave no line; the speed is logged once.
  EXPECT_EQ(trace.find("speed 38400", trace.find("speed 38400") + 1), std::string::npos);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 8);
}

}  // namespace
}  // namespace r7k::cli
