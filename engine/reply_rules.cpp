#include "engine/reply_rules.h"

namespace r7k::engine {
namespace {

constexpr std::int32_t kGoOn = 0;
constexpr std::int32_t kNotSuitable = 85;
constexpr std::int32_t kWrongReply = 97;

bool has(const std::string& reply, const char* marker) {
  return reply.find(marker) != std::string::npos;
}

}  // namespace

std::string questionText(Question question) {
  if (question == Question::OldProcessor)
    return "You try to flash H8/3069 software to modem\r\n"
           "which contains H8/3048 prosessor !!!\r\n"
           "You may continue, if you are upgrading from\r\n"
           "H8/3069 sw 3.00 to 3.01. SW 3.00 Replies old FLASH OK\r\n"
           "\r\n"
           "Continue anyway ?";
  return "Wrong modem type. Flash update not supported";
}

std::int32_t judgeReply(const std::string& reply, const ReplyCheck& check, const AskUser& ask) {
  const bool oldReply = has(reply, "FLASH OK");
  const bool h3069 = has(reply, "H3069 OK");
  const bool nms = has(reply, "HR7KNMS+");
  const bool uhf = has(reply, "HR7KUHF+");
  const bool vhf = has(reply, "HR7KVHF+");
  // Model identifiers matter only for a plain image that must name its model.
  const bool modelChecked = check.requireModelId == 1 && check.cryptImage == 0;
  bool userAccepted = false;

  // 1-2: the old reply is asked about, or refused outright.
  if (oldReply) {
    if (check.confirmMismatch == 1) {
      if (!ask(Question::OldProcessor)) return kNotSuitable;
    } else {
      return kNotSuitable;
    }
  }
  // 3: an H8/3069 modem while a model id is wanted: the user decides.
  if (check.confirmMismatch == 1 && check.requireModelId == 1 && h3069) {
    if (!ask(Question::WrongType)) return kNotSuitable;
    userAccepted = true;
  }
  // 4: without model ids a plain image needs the H8/3069 marker.
  if (check.requireModelId == 0 && check.cryptImage == 0 && !h3069) return kWrongReply;
  // 5-8: a model id must be present (unless accepted) and fit the band.
  if (modelChecked) {
    if (!userAccepted && !nms && !uhf && !vhf) return kWrongReply;
    if (check.band == 2 && uhf) return kWrongReply;
    if (check.band == 1 && vhf) return kWrongReply;
    if (check.band == 0 && (!vhf || !uhf)) return kWrongReply;
  }
  // 9-10: an enciphered image needs the crypto capability of its band.
  if (check.cryptImage == 1 && check.band == 2 && !has(reply, "CRYPTVHF")) return kWrongReply;
  if (check.cryptImage == 1 && check.band == 1 && !has(reply, "CRYPTUHF")) return kWrongReply;
  return kGoOn;
}

}  // namespace r7k::engine
