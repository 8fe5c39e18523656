#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace r7k::engine {

// The wire protocol's codes, the tool's one table of them. The modem simulator keeps its own
// reading under the same names (sim/modem_protocol.h) as an independent check.
//
// The running firmware, at 9600 bit/s, takes one request and answers with its identification:
inline constexpr char kFlashModeRequest[] = "MJDUHFV";  // switch to the loader (flash mode)

// The loader that then runs, at 38400 bit/s, takes these single bytes and checksummed frames and
// answers each with one status byte (ACK, NAK or an error status).
inline constexpr std::uint8_t kEnq = 0x05;           // sync request, repeated until ACK
inline constexpr std::uint8_t kAck = 0x06;           // the loader accepted the last frame
inline constexpr std::uint8_t kNak = 0x15;           // the loader refused a data packet
inline constexpr std::uint8_t kSelectErase = 0x48;   // 'H': erasure selection
inline constexpr std::uint8_t kEraseBlock = 0x58;    // 'X': block erase frame, also end of erasure
inline constexpr std::uint8_t kEraseLength = 0x01;   // one byte follows in an erase frame
inline constexpr std::uint8_t kEndOfErasure = 0xFF;  // block number that closes the erasure
inline constexpr std::uint8_t kSelectProgram = 0x43; // 'C': programming selection
inline constexpr std::uint8_t kProgram = 0x50;       // 'P': data packet

inline constexpr std::uint32_t kFullPacketData = 132;  // payload bytes of a data packet
inline constexpr std::uint32_t kShortPacketData = 4;   // payload bytes of a short data packet
inline constexpr std::uint32_t kShortPacketBelow = 10; // short packets once fewer bytes remain
inline constexpr std::size_t kMaxFrame = 1 + kFullPacketData + 1;  // 134 bytes

// Writes the checksum after the first `length` bytes of `frame`: the two's complement of their
// 8-bit sum, so every byte of the frame adds up to 0 modulo 256. Returns the frame's new length.
std::size_t AppendChecksum(std::span<std::uint8_t> frame, std::size_t length);

// Block erase frame for block 0 to 15, or the end of erasure with kEndOfErasure: 4 bytes.
std::size_t buildEraseFrame(std::span<std::uint8_t, kMaxFrame> frame, std::uint8_t block);

// Data packet 'P' + data + checksum: data.size() + 2 bytes.
std::size_t buildDataPacket(std::span<std::uint8_t, kMaxFrame> frame,
                            std::span<const std::uint8_t> data);

inline constexpr std::int32_t kOpeningBitRate = 9600;   // the line's speed before the download
inline constexpr std::uint32_t kBitsPerCharacter = 10;  // start bit, 8 data bits, stop bit

// The download speed a job's speed selector sets: 0 = 38400, 1 = 115200, 2 = 9600 bit/s; any
// other selector leaves the line at its opening speed.
std::int32_t loaderBitRate(std::int32_t speedSelector);

// Fast replies: a reply is over once the line has been quiet for this many character times.
inline constexpr std::uint32_t kQuietCharacters = 3;
// That quiet time at `bitRate`, rounded up to whole milliseconds (the unit of the waits).
std::uint32_t quietWindowMs(std::int32_t bitRate);

// Payload bytes per second that the wire carries at `bitRate` when nothing but full data packets
// and their one-byte answers pass it: the ceiling of any run's programming rate.
double payloadWireRate(std::int32_t bitRate);

// Whether a payload of this length can be sent whole: at least one byte, and after the full
// packets exactly 0, 4 or 8 bytes remain for short packets.
bool payloadLengthFitsPackets(std::uint32_t length);

}  // namespace r7k::engine
