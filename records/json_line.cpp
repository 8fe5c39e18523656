#include "records/json_line.h"

#include <nlohmann/json.hpp>

namespace r7k::records {

Json byteString(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {  // the character U+00XX in UTF-8
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::string bytesOf(const std::string& text) {
  // The parser has checked the UTF-8: a lead byte is followed by its continuation bytes.
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      bytes += text[at++];
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (length == 2 && at + 1 < text.size() && lead <= 0xC3)
      bytes += static_cast<char>(((lead & 0x1F) << 6) |
                                 (static_cast<unsigned char>(text[at + 1]) & 0x3F));
    else
      bytes += '?';
    at += length;
  }
  return bytes;
}

std::string jsonLine(const Json& value) {
  // ensure_ascii: \uXXXX for every character outside ASCII. Strings are meant to come from
  // byteString; one that holds bytes that are not UTF-8 all the same gets U+FFFD for them rather
  // than an exception in the middle of writing a record.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string jsonText(const Json& value) {
  return value.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
}

std::optional<Json> parseJsonLine(std::string_view line) {
  Json value = Json::parse(line, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace r7k::records
