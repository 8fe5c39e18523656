/*
 * Constructs the job record with progress, error detail and cancel flag cleared, and port 1.
 */
#include "job/mass_flash_3069.h"

namespace r7k {

CMassFlash_3069::CMassFlash_3069() {
  initErrorDetail = 0;
  bytesProgrammed = 0;
  portNumber = 1;
  cancelRequested = 0;
}

CMassFlash_3069::~CMassFlash_3069() = default;

}  // namespace r7k
