// Copies a firmware container with damage of one kind:
//   crc          one payload bit flipped, so that its CRC no longer matches;
//   header-line  every CR of the covered bytes replaced and the CRC made to match again, so that
//                the CRC passes but no header line ends.
//
// usage: damage_container INPUT OUTPUT [crc|header-line]
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "job/crc16.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT [crc|header-line]\n", argv[0]);
    return 2;
  }
  const std::string kind = argc == 4 ? argv[3] : "crc";
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() < 64) {
    std::fprintf(stderr, "damage_container: %s is too short\n", argv[1]);
    return 1;
  }
  if (kind == "crc") {
    bytes[bytes.size() / 2] ^= 0x10;
  } else if (kind == "header-line") {
    const std::size_t covered = bytes.size() - 2;
    for (std::size_t i = 0; i < covered; ++i)
      if (bytes[i] == 0x0D) bytes[i] = 0x0E;
    const std::uint16_t crc = r7k::Crc16(0, bytes.data(), static_cast<std::uint32_t>(covered));
    bytes[covered] = static_cast<std::uint8_t>(crc >> 8);
    bytes[covered + 1] = static_cast<std::uint8_t>(crc);
  } else {
    std::fprintf(stderr, "damage_container: unknown damage %s\n", kind.c_str());
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
