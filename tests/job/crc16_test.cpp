/*
 * Checks Crc16 against the catalogue check string, an empty input, chaining where one call's
 * result seeds the next, and random buffers compared with a separate python3 process running
 * crcmod's KERMIT function. The last test needs python3 with crcmod installed and writes its
 * buffers to a folder under the system temporary directory.
 */
#include "job/crc16.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace r7k {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Crc16, CatalogueCheckValue) { EXPECT_EQ(Crc16(0, bytesOf("123456789")), 0x2189); }

TEST(Crc16, NoBytesReturnsStartValue) {
  // With no bytes the start value comes back unchanged, whatever it is, so the start value acts as
  // the register carried from one chunk to the next.
  for (const std::uint16_t start : {0x0000, 0x2F30, 0xFFFF})
    EXPECT_EQ(Crc16(start, nullptr, 0), start);
}

TEST(Crc16, ChunkedEqualsWhole) {
  const auto data = bytesOf("The quick brown fox jumps over the lazy dog");
  const std::uint16_t whole = Crc16(0, data);
  // The cut runs from 0 to the full size inclusive, so both ends are covered: at 0 the first chunk
  // gives 0 and the second call does all the work; at the end the second chunk is empty and
  // returns the first result unchanged.
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    const std::uint16_t first = Crc16(0, std::span(data).first(cut));
    EXPECT_EQ(Crc16(first, std::span(data).subspan(cut)), whole) << "cut at " << cut;
  }
}

// An independent implementation: Python's crcmod with its predefined CRC-16/KERMIT.
TEST(Crc16, AgreesWithIndependentKermit) {
  std::mt19937 random(12345);
  // The folder name joins gtest's random seed with a draw from the fixed-seeded generator; that
  // draw is the same in every run.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("r7k-crc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                    "-" + std::to_string(random()));
  std::filesystem::create_directories(dir);
  for (const std::size_t size : {1u, 2u, 17u, 255u, 4096u}) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const auto file = dir / ("buffer" + std::to_string(size));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    const std::string command =
        "/usr/bin/python3 -c \"import crcmod.predefined,sys; "
        "print(crcmod.predefined.mkCrcFun('kermit')(open(sys.argv[1],'rb').read()))\" " +
        file.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    unsigned expected = 0;
    const int fields = std::fscanf(pipe, "%u", &expected);
    // The exit status is checked before the parsed field count, so a missing python3 or crcmod
    // shows up as this message rather than as a bad parse.
    ASSERT_EQ(::pclose(pipe), 0) << "python3-crcmod is needed: " << command;
    ASSERT_EQ(fields, 1);
    EXPECT_EQ(Crc16(0, data), expected) << "buffer of " << size << " bytes";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace r7k
