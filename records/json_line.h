#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace r7k::records {

// A JSON value whose objects keep their members in the order they were added.
using Json = nlohmann::ordered_json;

// Bytes as a JSON string of one character per byte, U+0000 to U+00FF (the byte's value). Written
// by jsonLine or jsonText, every byte from 0x80 up and every control byte comes out as \u00XX, so
// any bytes (a modem's reply, a device name that is not UTF-8) give valid JSON and read back
// unchanged with bytesOf.
Json byteString(std::string_view bytes);

// The bytes of a string written by byteString, from the UTF-8 the parser hands over. A character
// above U+00FF (which byteString never writes) reads as '?'.
std::string bytesOf(const std::string& text);

// `value` on one line, ASCII only: characters outside ASCII written as \uXXXX.
std::string jsonLine(const Json& value);
// `value` indented by two spaces per level, ASCII only, ending with a line end.
std::string jsonText(const Json& value);

// The JSON value of one line; nothing when the line is not valid JSON.
std::optional<Json> parseJsonLine(std::string_view line);

}  // namespace r7k::records
