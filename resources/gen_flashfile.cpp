// Generates a firmware container: header line, CR LF, a deterministic pseudo-random payload that
// stands for the enciphered firmware, and the CRC-16 trailer stored high byte first. The payload's
// last two bytes are chosen so that the CRC of the covered bytes equals the requested value.
//
// usage: gen_flashfile OUTPUT HEADER PAYLOAD_LENGTH [CRC_HEX [SEED]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "job/crc16.h"

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTPUT HEADER PAYLOAD_LENGTH [CRC_HEX [SEED]]\n", argv[0]);
    return 2;
  }
  const std::string output = argv[1];
  const std::string header = argv[2];
  const unsigned long payloadLength = std::strtoul(argv[3], nullptr, 10);
  const bool crcGiven = argc > 4;
  const unsigned long wantedCrc = crcGiven ? std::strtoul(argv[4], nullptr, 16) : 0;
  std::uint64_t seed = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0x52374B;
  if (payloadLength < 2 || header.find('\r') != std::string::npos) {
    std::fprintf(stderr, "gen_flashfile: payload must have 2 bytes or more, header no CR\n");
    return 2;
  }

  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.push_back(0x0D);
  bytes.push_back(0x0A);
  for (unsigned long i = 0; i < payloadLength; ++i)
    bytes.push_back(static_cast<std::uint8_t>(splitmix64(seed) >> 56));

  if (crcGiven) {
    // With start value 0 the CRC is linear in the message bits, so the two free bytes can simply be
    // searched: 65,536 candidates for the CRC register's last two steps.
    const std::size_t last = bytes.size() - 2;
    const std::uint16_t prefix = r7k::Crc16(0, bytes.data(), static_cast<std::uint32_t>(last));
    bool found = false;
    for (unsigned candidate = 0; candidate < 0x10000 && !found; ++candidate) {
      const std::uint8_t pair[2] = {static_cast<std::uint8_t>(candidate >> 8),
                                    static_cast<std::uint8_t>(candidate)};
      if (r7k::Crc16(prefix, pair, 2) == wantedCrc) {
        bytes[last] = pair[0];
        bytes[last + 1] = pair[1];
        found = true;
      }
    }
    if (!found) {
      std::fprintf(stderr, "gen_flashfile: no pair of bytes gives CRC %04lx\n", wantedCrc);
      return 1;
    }
  }
  const std::uint16_t crc = r7k::Crc16(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));

  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "gen_flashfile: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
