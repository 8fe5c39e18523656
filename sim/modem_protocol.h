#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace r7k::sim {

// The wire protocol seen from the modem's side: the firmware's flash-mode request and the loader's
// frames and status bytes.
//
// An independent reading on purpose: the simulator is the oracle the tool is tested against, so it
// never includes the tool's own table (engine/loader_frames.h), and a wrong code cannot hide by
// being wrong in both. The names are the same as there; the status bytes are the modem's alone.

inline constexpr std::string_view kFlashModeRequest = "MJDUHFV";  // firmware: enter the loader

inline constexpr std::uint8_t kEnq = 0x05;            // loader sync request
inline constexpr std::uint8_t kAck = 0x06;            // loader: frame accepted
inline constexpr std::uint8_t kNak = 0x15;            // loader: data packet refused
inline constexpr std::uint8_t kSelectErase = 0x48;    // 'H': select erasure
inline constexpr std::uint8_t kEraseBlock = 0x58;     // 'X': erase frame 58 01 nn sum
inline constexpr std::uint8_t kEraseLength = 0x01;    // second byte of every erase frame
inline constexpr std::uint8_t kEndOfErasure = 0xFF;   // block number that closes the erasure
inline constexpr std::uint8_t kSelectProgram = 0x43;  // 'C': select programming
inline constexpr std::uint8_t kProgram = 0x50;        // 'P': data packet

inline constexpr std::size_t kFullPacketData = 132;  // data bytes of a full packet
inline constexpr std::size_t kShortPacketData = 4;  // data bytes of a short packet

// Status bytes the simulated loader answers protocol violations with (the loader's error statuses).
inline constexpr std::uint8_t kStatusSumCheck = 0x11;     // "Sum check error"
inline constexpr std::uint8_t kStatusBlockNumber = 0x29;  // "Block number error"
inline constexpr std::uint8_t kStatusAddress = 0x2A;      // "Address error": beyond erased blocks
inline constexpr std::uint8_t kStatusDataLength = 0x2B;   // "Data length error"
inline constexpr std::uint8_t kStatusSelection = 0x54;    // "Selection error": command out of order
inline constexpr std::uint8_t kStatusCommand = 0x80;      // "Command error": unknown command byte

// True when all bytes of a frame, its checksum included, add up to 0 modulo 256.
inline bool frameSumIsZero(std::span<const std::uint8_t> frame) {
  std::uint8_t sum = 0;
  for (const std::uint8_t b : frame) sum = static_cast<std::uint8_t>(sum + b);
  return sum == 0;
}

// The checksum byte that makes the frame's bytes add up to 0 modulo 256.
inline std::uint8_t frameChecksum(std::span<const std::uint8_t> bytesBefore) {
  std::uint8_t sum = 0;
  for (const std::uint8_t b : bytesBefore) sum = static_cast<std::uint8_t>(sum + b);
  return static_cast<std::uint8_t>(0x100 - sum);
}

}  // namespace r7k::sim
