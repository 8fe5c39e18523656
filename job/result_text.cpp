/*
 * Turns a run's result code into the text shown to the user. Code 101 gets the record's
 * initErrorDetail appended. Any other code is looked up in a fixed table by a linear scan, and a
 * code absent from the table gets a generic unknown-error text.
 */
#include <cstdint>
#include <string>

#include "job/mass_flash_3069.h"

namespace r7k {
namespace {

// One table row; text points at a string literal, which lives as long as the program.
struct KnownCode {
  std::int32_t code;
  const char* text;
};

// The texts of the codes a run can end with; the loader's own error statuses sit beside their
// hexadecimal values (0x11 ... 0x2B, 0x51 ... 0x54, 0x80, 0xFF).
constexpr KnownCode kTexts[] = {
    {0, "Programming completed succesfully!"},
    {1, "ERROR: Couldn't find Kavor Modem!"},
    {2, "ERROR: Modem didn't reply to 0x55!"},
    {3, "ERROR: No response from the modem!!!\r\nCheck the selected port, the power supply, the "
        "serial cable and set the modem to the programming mode."},
    {4, "ERROR: Modem didn't reply to sent loader byte!"},
    {5, "ERROR: Modem didn't reply right to send loader byte!"},
    {6, "ERROR: Modem didn't send erase status byte!"},
    {7, "ERROR: Modem couldn't erase properly!"},
    {8, "ERROR: Loader didn't reply to ENQ!"},
    {9, "ERROR: Loader didn't send CRC!"},
    {10, "ERROR: Loader has wrong CRC!"},
    {11, "ERROR: Hitachi couldn't burn (NAK), tried 50 times!"},
    {12, "ERROR: Hitachi couldn't program (CAN)!"},
    {17, "ERROR: Sum check error"},                      // 0x11
    {18, "ERROR: Program size error"},                   // 0x12
    {33, "ERROR: Device code mismatch error"},           // 0x21
    {34, "ERROR: Clock mode mismatch error"},            // 0x22
    {36, "ERROR: Bit rate selection error"},             // 0x24
    {37, "ERROR: Input frequency error"},                // 0x25
    {38, "ERROR: Multiplication ratio error"},           // 0x26
    {39, "ERROR: Operation frequency error"},            // 0x27
    {41, "ERROR: Block number error"},                   // 0x29
    {42, "ERROR: Address error"},                        // 0x2A
    {43, "ERROR: Data length error"},                    // 0x2B
    {48, "ERROR: Couldn't open com port!"},
    {49, "ERROR: Wrong CRC after decrypting! Check file!"},
    {50, "ERROR: Wrong key or file isn't correct!"},
    {51, "ERROR: Not a valid file!"},
    {81, "ERROR: Erasure error"},                        // 0x51
    {82, "ERROR: Erasure incompletion error"},           // 0x52
    {83, "ERROR: Programming error"},                    // 0x53
    {84, "ERROR: Selection error"},                      // 0x54
    {85, "ERROR: Modem software not suitable for this modem type!"},
    {96, "ERROR: No ack after sending user program packet"},
    {97, "ERROR: Modem didn't reply to QVFLASH modem right!"},
    {98, "User interrupted flashing!"},
    {99, "ERROR: Serialport speed change failure !"},
    {100, "ERROR: Data packet (128 bytes) programming failure !"},
    {113, "ERROR: Board not in plase ! "},
    {128, "ERROR: Command error"},                       // 0x80
    {255, "ERROR: Bit-rate-adjustment confirmation error"},  // 0xFF
    {65535, "Port not enabled!"},
};

// Kept out of the table because its text carries a number: with initErrorDetail 7 the result is
// "ERROR: Initialization error ! 7".
constexpr std::int32_t kInitializationError = 101;

}  // namespace

// Reads only initErrorDetail from the record, so the text for 101 depends on the value the run
// left there.
std::string CMassFlash_3069::ResultText(std::int32_t code) const {
  if (code == kInitializationError)
    return "ERROR: Initialization error ! " + std::to_string(initErrorDetail);
  // The table's codes are all distinct, so the scan's order does not matter; the returned string
  // is a copy of the row's text.
  for (const KnownCode& known : kTexts)
    if (known.code == code) return known.text;
  // Example: code 13 has no row and lands here, as do negative codes.
  return "ERROR: Unknown error occured!";
}

}  // namespace r7k
