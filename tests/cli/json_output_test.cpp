// The command line's JSON for scripts, fed every byte value: it stays valid JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli/port_listing.h"
#include "cli/run_report.h"
#include "records/json_line.h"

namespace r7k::cli {
namespace {

std::string allBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST(JsonOutput, ResultKeepsEveryByteOfTheRecordAndTheVerdict) {
  records::RunRecord run;
  run.time = "2026-12-13T10:00:00Z";
  run.resultCode = 97;
  run.modemReply = allBytes();
  run.diagnosis = {allBytes()};
  const std::string line = jsonResult(run, 2, allBytes());
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto json = records::parseJsonLine(line);
  ASSERT_TRUE(json) << line;
  EXPECT_EQ((*json)["tries"], 2);
  EXPECT_EQ(records::bytesOf((*json)["simulated_modem"].get<std::string>()), allBytes());
  const auto read = records::parseRunRecord(line);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->modemReply, allBytes());
  EXPECT_EQ(read->diagnosis, run.diagnosis);
}

// Names are text for people: valid UTF-8 stays, a byte outside it becomes U+FFFD.
TEST(JsonOutput, PortListIsValidJsonForAnyNameAndKeepsUtf8) {
  const std::string utf8 = "Prolific\u2122 \u00e4";
  ListedPort port;
  port.label = allBytes();
  port.device = "/dev/" + allBytes();
  port.details.exists = true;
  port.details.driver = utf8;
  port.details.usb = platform::UsbAdapter{};
  port.details.usb->manufacturer = allBytes();
  port.details.holders.push_back({42, allBytes()});
  const std::string text = portListJson(allBytes(), {port});
  const auto json = records::parseJsonLine(text);
  ASSERT_TRUE(json) << text;
  const records::Json& listed = (*json)["ports"][0];
  EXPECT_EQ(listed["driver"], utf8);
  EXPECT_EQ(listed["holders"][0]["pid"], 42);
  // The ASCII bytes pass as they are; each of the 128 others is not UTF-8 on its own.
  std::string expected = allBytes().substr(0, 128);
  for (int b = 128; b < 256; ++b) expected += "\uFFFD";
  EXPECT_EQ(listed["label"], expected);
  EXPECT_EQ(listed["holders"][0]["name"], expected);
  EXPECT_EQ(listed["usb"]["manufacturer"], expected);
  EXPECT_EQ((*json)["portsFolder"], expected);
}

}  // namespace
}  // namespace r7k::cli
