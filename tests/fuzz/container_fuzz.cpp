// Fuzz target: any bytes as an embedded firmware container. The check and the split must stay
// inside the bytes they are given and describe a payload that lies within them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "job/flash_container.h"
#include "job/flash_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so a read past the end is caught by the sanitizer.
  const std::vector<std::uint8_t> container(data, data + size);
  const std::span<const std::uint8_t> bytes(container);

  const auto crc = r7k::checkContainerCrc(bytes);
  if (size < 2 && crc) std::abort();
  if (const auto split = r7k::splitContainer(bytes)) {
    if (split->payloadOffset < 2 || split->payloadOffset + split->payloadLength + 2 != size)
      std::abort();
    if (split->headerText.size() + 2 != split->payloadOffset) std::abort();
  }
  r7k::FlashImage image;
  if (r7k::prepareImage(container, image) == r7k::ImageStatus::Ready &&
      image.payload() + image.split.payloadLength != image.bytes.data() + size - 2)
    std::abort();
  return 0;
}
