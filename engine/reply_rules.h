#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace r7k::engine {

// The parts of the job that decide whether a modem's reply to the flash-mode request is accepted.
struct ReplyCheck {
  std::uint8_t confirmMismatch = 0;
  std::uint8_t requireModelId = 0;
  std::uint8_t cryptImage = 0;
  std::int32_t band = 0;
};

// The two questions the judgement may ask the user.
enum class Question {
  OldProcessor,  // the reply is the old "FLASH OK" of an H8/3048 modem or firmware 3.00
  WrongType,     // the modem reports "H3069 OK"; its type may not fit
};

inline constexpr const char* kQuestionCaption = "FLASH ERROR !!";
// The text of a question's box, lines joined by CR LF.
std::string questionText(Question question);

// Returns true when the user answers Yes.
using AskUser = std::function<bool(Question)>;

// Judges the reply text by the job's flags. Returns 0 when the download may go on, 85 when the
// modem's software does not suit (or the user said No), 97 when the reply does not fit the job.
std::int32_t judgeReply(const std::string& reply, const ReplyCheck& check, const AskUser& ask);

}  // namespace r7k::engine
