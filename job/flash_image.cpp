#include "job/flash_image.h"

#include "platform/resources.h"

namespace r7k {

std::optional<std::vector<std::uint8_t>> loadEmbeddedContainer() {
  const auto resource = platform::FindResource("FLASHFILE");
  if (!resource) return std::nullopt;
  return std::vector<std::uint8_t>(resource->begin(), resource->end());
}

ImageStatus prepareImage(std::vector<std::uint8_t> container, FlashImage& image) {
  const auto crc = checkContainerCrc(container);
  if (!crc) return ImageStatus::NotValid;
  if (!crc->matches()) return ImageStatus::WrongCrc;
  const auto split = splitContainer(container);
  if (!split) return ImageStatus::NotValid;
  image.bytes = std::move(container);
  image.split = *split;
  return ImageStatus::Ready;
}

void fillStandardJob(CMassFlash_3069& job, const FlashImage& image, std::int32_t portNumber) {
  job.identifyModem = 1;
  job.confirmMismatch = 0;
  job.requireModelId = 1;
  job.payload = image.payload();
  job.portNumber = portNumber;
  job.payloadLength = image.split.payloadLength;
  job.cancelRequested = 0;
  job.speedSelector = 0;
  job.fastReplies = 0;
  job.cryptImage = 1;
  job.band = image.split.band;
}

}  // namespace r7k
