// Fuzz target: any text as the modem's reply to the flash-mode request, judged under any job flags.
// The judgement must end in one of its three outcomes and ask at most its two questions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/reply_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const r7k::engine::ReplyCheck check{static_cast<std::uint8_t>(data[0] & 1),
                                      static_cast<std::uint8_t>(data[1] & 1),
                                      static_cast<std::uint8_t>(data[2] & 1),
                                      static_cast<std::int32_t>(data[3] % 4)};
  const std::string reply(reinterpret_cast<const char*>(data + 4), size - 4);
  int questions = 0;
  const bool yes = (size % 2) == 0;
  const std::int32_t code =
      r7k::engine::judgeReply(reply, check, [&](r7k::engine::Question) {
        ++questions;
        return yes;
      });
  if (code != 0 && code != 85 && code != 97) std::abort();
  if (questions > 2 || (check.confirmMismatch == 0 && questions != 0)) std::abort();
  return 0;
}
