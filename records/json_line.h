#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace r7k::records {

// `text` as a JSON string, quotes included. Control characters and bytes from 0x7F up are
// written as \u00XX, so any bytes (a modem's reply) give valid JSON and read back unchanged.
std::string jsonString(std::string_view text);

// One JSON object on one line, its members in the order they are added.
class JsonObject {
 public:
  JsonObject& add(std::string_view key, std::string_view text);
  JsonObject& add(std::string_view key, const char* text) {
    return add(key, std::string_view(text));
  }
  JsonObject& add(std::string_view key, std::int64_t number);
  JsonObject& add(std::string_view key, bool value);
  JsonObject& addFixed(std::string_view key, double number, int decimals);
  JsonObject& addNull(std::string_view key);
  JsonObject& add(std::string_view key, const std::vector<std::string>& texts);
  std::string text() const { return body_.empty() ? "{}" : "{" + body_ + "}"; }

 private:
  JsonObject& addRaw(std::string_view key, const std::string& json);
  std::string body_;
};

// The members of a JSON object read back from one line: strings unescaped, numbers, true, false
// and null as written, arrays of strings joined with line ends. Nothing when the line is not one
// well-formed object of such members.
std::optional<std::map<std::string, std::string>> parseJsonObject(std::string_view line);

}  // namespace r7k::records
