/*
 * Tests how port words become devices: COM numbers are looked up through the ports folder, paths
 * are canonicalised as given, ports that reach nothing or the same device are refused, unnumbered
 * ports get free COM numbers, and a private ports folder redirects lookups only while it exists.
 */
#include "cli/port_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/port_names.h"
#include "platform/testing/temp_ports_folder.h"
#include "test_folders.h"

namespace r7k::cli {
namespace {

namespace fs = std::filesystem;
using testing_support::PtyPair;

// Parses each word into a PortArgument, throwing with the parser's message so that a bad word in a
// test table fails loudly.
std::vector<PortArgument> portWords(std::initializer_list<std::string> words) {
  std::vector<PortArgument> ports;
  for (const std::string& word : words) {
    std::string error;
    auto port = parsePortArgument(word, error);
    if (!port) throw std::runtime_error(error);
    ports.push_back(*port);
  }
  return ports;
}

// The user's own ports folder with COM3 reaching a pseudo-terminal.
class PortMapTest : public ::testing::Test {
 protected:
  // The constructor body runs after all three members exist, so the folder can link COM3 to the
  // first pseudo-terminal's slave.
  PortMapTest() { userFolder_.link(3, modem_.slave()); }
  platform::TempPortsFolder userFolder_;
  PtyPair modem_;
  PtyPair other_;
};

TEST_F(PortMapTest, ComNumbersResolveByTheOrdinaryRuleAndPathsStandAsGiven) {
  std::string error;
  const auto ports = resolvePorts(portWords({"COM3", other_.slave()}), error);
  ASSERT_TRUE(ports) << error;
  ASSERT_EQ(ports->size(), 2u);
  EXPECT_EQ((*ports)[0].comNumber, 3);
  EXPECT_EQ((*ports)[0].device, fs::canonical(modem_.slave()).string());
  EXPECT_EQ((*ports)[0].givenAs, "COM3");
  // A port given by path keeps comNumber 0 until assignComNumbers gives it one.
  EXPECT_EQ((*ports)[1].comNumber, 0);  // numbered later
  EXPECT_EQ((*ports)[1].device, fs::canonical(other_.slave()).string());
}

TEST_F(PortMapTest, RefusesPortsThatReachNothingOrTheSameDevice) {
  const fs::path plainFile = userFolder_.path() / "not-a-tty";
  std::ofstream(plainFile) << "x";
  const struct {
    std::vector<PortArgument> ports;
    std::string message;
  } cases[] = {
      {portWords({"COM200"}), "unknown port COM200: COM200 reaches no serial device"},
      {portWords({"/dev/ttyR7K-none"}), "unknown port /dev/ttyR7K-none: no such device"},
      {portWords({plainFile.string()}), "is not a serial device"},
      {portWords({"3", modem_.slave()}), "ports 3 and " + modem_.slave() + " are the same device"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(resolvePorts(c.ports, error));
    // Each expected message need only appear somewhere within the error.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(PortNumbering, UnnumberedPortsTakeTheLowestFreeNumbers) {
  std::vector<MappedPort> ports(4);
  ports[0].comNumber = 2;
  ports[2].comNumber = 1;
  // The taken numbers 2 and 1 stay; the unnumbered ports at 1 and 3 take 3 and 4 in order, the
  // lowest numbers still free.
  ASSERT_TRUE(assignComNumbers(ports));
  EXPECT_EQ(ports[0].comNumber, 2);
  EXPECT_EQ(ports[1].comNumber, 3);
  EXPECT_EQ(ports[2].comNumber, 1);
  EXPECT_EQ(ports[3].comNumber, 4);

  // One port more than there are numbers from 1 to kHighestComNumber leaves a port without a
  // number, so the assignment fails.
  std::vector<MappedPort> full(kHighestComNumber + 1);
  EXPECT_FALSE(assignComNumbers(full));
}

TEST_F(PortMapTest, PrivateFolderRoutesComNumbersWhileItLivesThenLeavesNoTrace) {
  const std::string userSetting = userFolder_.path().string();
  std::string privatePath;
  {
    std::string error;
    auto folder = PrivatePortsFolder::create(error);
    ASSERT_TRUE(folder) << error;
    privatePath = folder->path();
    // While the private folder lives, COM lookups go through it; linking a COM number that is
    // already linked is refused with an error naming that number.
    EXPECT_EQ(platform::portsFolder(), privatePath);
    // Inside the private folder COM3 reaches nothing until linked; COM9 reaches the other modem.
    EXPECT_NE(platform::deviceForCom(3), std::optional<std::string>(modem_.slave()));
    ASSERT_TRUE(folder->link(9, other_.slave(), error)) << error;
    ASSERT_TRUE(platform::deviceForCom(9));
    EXPECT_EQ(fs::canonical(*platform::deviceForCom(9)), fs::canonical(other_.slave()));
    EXPECT_FALSE(folder->link(9, modem_.slave(), error));
    EXPECT_NE(error.find("COM9"), std::string::npos);
  }
  // Leaving the scope destroys the folder, which removes it from disk and restores the user's
  // folder setting.
  EXPECT_FALSE(fs::exists(privatePath));
  EXPECT_EQ(platform::portsFolder(), userSetting);
}

}  // namespace
}  // namespace r7k::cli
