// Copies a firmware container with one payload bit flipped, so that its CRC no longer matches.
//
// usage: damage_container INPUT OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() < 64) {
    std::fprintf(stderr, "damage_container: %s is too short\n", argv[1]);
    return 1;
  }
  bytes[bytes.size() / 2] ^= 0x10;
  std::ofstream out(argv[2], std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
