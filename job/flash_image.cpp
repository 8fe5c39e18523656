/*
 * Loads the embedded container, judges it and fills a job record from it. checkImage tests the CRC
 * before splitting, so a bad CRC reports WrongCrc even for a container that could not be split.
 * fillStandardJob stores a pointer into the image's bytes, so those bytes must stay alive and
 * unchanged through the run.
 */
#include "job/flash_image.h"

#include "platform/resources.h"

namespace r7k {

std::optional<std::vector<std::uint8_t>> loadEmbeddedContainer() {
  const auto resource = platform::FindResource("FLASHFILE");
  if (!resource) return std::nullopt;
  return std::vector<std::uint8_t>(resource->begin(), resource->end());
}

ImageStatus checkImage(std::span<const std::uint8_t> container, ContainerSplit& split) {
  const auto crc = checkContainerCrc(container);
  if (!crc) return ImageStatus::NotValid;
  if (!crc->matches()) return ImageStatus::WrongCrc;
  const auto parts = splitContainer(container);
  if (!parts) return ImageStatus::NotValid;
  split = *parts;
  return ImageStatus::Ready;
}

ImageStatus prepareImage(std::vector<std::uint8_t> container, FlashImage& image) {
  ContainerSplit split;
  const ImageStatus status = checkImage(container, split);
  if (status != ImageStatus::Ready) return status;
  // The split holds an offset, not a pointer, so moving the bytes in leaves it valid.
  image.bytes = std::move(container);
  image.split = split;
  return ImageStatus::Ready;
}

void fillStandardJob(CMassFlash_3069& job, const std::uint8_t* payload, const ContainerSplit& split,
                     std::int32_t portNumber) {
  job.identifyModem = 1;
  job.confirmMismatch = 0;
  job.requireModelId = 1;
  job.payload = payload;
  job.portNumber = portNumber;
  job.payloadLength = split.payloadLength;
  job.cancelRequested = 0;
  // Selector 0 gives 38400 bit/s through loaderBitRate.
  job.speedSelector = 0;
  job.fastReplies = 0;
  job.syncFirst = 0;
  job.cryptImage = 1;
  job.band = split.band;
}

void fillStandardJob(CMassFlash_3069& job, const FlashImage& image, std::int32_t portNumber) {
  fillStandardJob(job, image.payload(), image.split, portNumber);
}

}  // namespace r7k
