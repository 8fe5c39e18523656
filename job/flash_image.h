#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "job/flash_container.h"
#include "job/mass_flash_3069.h"

namespace r7k {

// How the start of a run judged the embedded firmware container.
enum class ImageStatus {
  Ready,       // CRC passed and the container split into header and payload
  Missing,     // the program has no FLASHFILE resource
  WrongCrc,    // "ERROR: Wrong CRC !! Check file!"
  NotValid,    // no header line ending inside the covered bytes: "ERROR: Not a valid file!"
};

inline constexpr const char* kWrongCrcText = "ERROR: Wrong CRC !! Check file!";

// A copy of the embedded container, checked and split, ready to hand to a job record. The command
// line and the benchmark prepare runs through it; the dialog, which keeps the copy in members of
// its own, goes through checkImage and fillStandardJob below, as prepareImage does.
struct FlashImage {
  std::vector<std::uint8_t> bytes;
  ContainerSplit split;

  const std::uint8_t* payload() const { return bytes.data() + split.payloadOffset; }
};

// Copies the FLASHFILE resource; nothing if the program has none.
std::optional<std::vector<std::uint8_t>> loadEmbeddedContainer();

// The one judgement of a container before a run: the CRC first, then the split into header line
// and payload. `split` is filled only when the result is Ready.
ImageStatus checkImage(std::span<const std::uint8_t> container, ContainerSplit& split);

// Checks the CRC and splits the container; `image` is filled only when the result is Ready.
ImageStatus prepareImage(std::vector<std::uint8_t> container, FlashImage& image);

// Fills the job as the flash dialog does before each run: identify the modem, no Yes/No questions,
// crypt image with the band from the header, 38400 bit/s with the fixed reply polling (no fast
// replies), cancel flag cleared. `payload` is the start of the split container's payload, which
// must outlive the run.
void fillStandardJob(CMassFlash_3069& job, const std::uint8_t* payload, const ContainerSplit& split,
                     std::int32_t portNumber);
void fillStandardJob(CMassFlash_3069& job, const FlashImage& image, std::int32_t portNumber);

}  // namespace r7k
