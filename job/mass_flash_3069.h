#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "job/run_facts.h"
#include "platform/window_messages.h"

namespace r7k {

// The record of one flashing job and the object the flashing run works on. The front end fills the
// parameters before each run; the run writes its progress and the front end stores its result
// code. The record points into the front end's image copy and owns nothing.
class CMassFlash_3069 {
 public:
  CMassFlash_3069();
  virtual ~CMassFlash_3069();

  // Carries out one whole flashing run on this record and returns its result code (0 = success).
  // Runs on a worker thread; defined by the flashing engine.
  int RunFlash();

  // The words for a result code, as the user reads them.
  std::string ResultText(std::int32_t code) const;

  std::uint8_t identifyModem = 0;     // 1: send the flash-mode request and judge the reply
  std::uint8_t confirmMismatch = 0;   // 1: ask Yes/No instead of refusing an old or odd reply
  std::uint8_t requireModelId = 0;    // 1: the reply must carry a model id fitting `band`
  std::uint32_t bytesProgrammed = 0;  // payload bytes acknowledged so far
  std::int32_t initErrorDetail = 0;   // number shown with result code 101
  std::int32_t resultCode = 0;        // result of the last run, stored by the worker
  std::int32_t speedSelector = 0;     // download speed: 0 = 38400, 1 = 115200, 2 = 9600 bit/s
  std::uint8_t fastReplies = 0;       // 1: take a loader reply as complete once the line is quiet
  // 1: before identifying, try the loader's sync at the download speed, and go on from there when
  // it answers (a retry after a run that had already started the loader); identify only if not.
  std::uint8_t syncFirst = 0;
  std::int32_t portNumber = 1;            // 1 = COM1
  const std::uint8_t* payload = nullptr;  // first payload byte (not owned)
  std::uint8_t cryptImage = 0;  // 1: enciphered image; the modem must report crypto for `band`
  std::int32_t band = 0;        // 1 = UHF, 2 = VHF
  const std::uint8_t* sendCursor = nullptr;  // read position in the payload while programming
  std::uint32_t payloadLength = 0;
  platform::WindowHandle initBarWindow = nullptr;  // receives step numbers 1 to 22
  platform::WindowHandle progBarWindow = nullptr;  // receives bytesProgrammed
  platform::WindowHandle dialogWindow = nullptr;   // owns the Yes/No boxes, receives WM_CANCEL_OFF
  std::atomic<std::uint8_t> cancelRequested = 0;   // set by the front end to stop a run early
  RunFacts facts;  // where the last run got to and what it saw, read after WM_FLASH_DONE
};

}  // namespace r7k
