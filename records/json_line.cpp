#include "records/json_line.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace r7k::records {
namespace {

// Reads the members of one flat object; the cursor moves over the text as it is taken.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<std::map<std::string, std::string>> object() {
    std::map<std::string, std::string> members;
    if (!take('{')) return std::nullopt;
    if (take('}')) return atEnd() ? std::optional(members) : std::nullopt;
    do {
      auto key = string();
      if (!key || !take(':')) return std::nullopt;
      auto value = this->value();
      if (!value) return std::nullopt;
      members[*key] = std::move(*value);
    } while (take(','));
    if (!take('}') || !atEnd()) return std::nullopt;
    return members;
  }

 private:
  void skipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool take(char c) {
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool atEnd() {
    skipSpace();
    return at_ == text_.size();
  }

  std::optional<std::string> value() {
    skipSpace();
    if (at_ >= text_.size()) return std::nullopt;
    if (text_[at_] == '"') return string();
    if (text_[at_] == '[') return array();
    const std::size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                  text_[at_] == '-' || text_[at_] == '+' || text_[at_] == '.'))
      ++at_;
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }

  std::optional<std::string> array() {
    take('[');
    std::string joined;
    if (take(']')) return joined;
    do {
      auto item = string();
      if (!item) return std::nullopt;
      if (!joined.empty()) joined += '\n';
      joined += *item;
    } while (take(','));
    if (!take(']')) return std::nullopt;
    return joined;
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char escaped = text_[at_++];
      switch (escaped) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) return std::nullopt;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return std::nullopt;
            code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                         ? h - '0'
                                                         : std::tolower(h) - 'a' + 10);
          }
          // Our own writer escapes single bytes only; other characters read as '?'.
          out += code < 0x100 ? static_cast<char>(code) : '?';
          break;
        }
        default:
          out += escaped;
          break;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::addRaw(std::string_view key, const std::string& json) {
  if (!body_.empty()) body_ += ", ";
  body_ += jsonString(key) + ": " + json;
  return *this;
}

JsonObject& JsonObject::add(std::string_view key, std::string_view text) {
  return addRaw(key, jsonString(text));
}

JsonObject& JsonObject::add(std::string_view key, std::int64_t number) {
  return addRaw(key, std::to_string(number));
}

JsonObject& JsonObject::add(std::string_view key, bool value) {
  return addRaw(key, value ? "true" : "false");
}

// JSON wants a decimal point whatever the program's locale (the Qt program takes the user's).
JsonObject& JsonObject::addFixed(std::string_view key, double number, int decimals) {
  char text[64];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, decimals);
  return addRaw(key, error == std::errc() ? std::string(text, end) : std::string("null"));
}

JsonObject& JsonObject::addNull(std::string_view key) { return addRaw(key, "null"); }

JsonObject& JsonObject::add(std::string_view key, const std::vector<std::string>& texts) {
  std::string json = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) json += (i > 0 ? ", " : "") + jsonString(texts[i]);
  return addRaw(key, json + "]");
}

std::optional<std::map<std::string, std::string>> parseJsonObject(std::string_view line) {
  return JsonReader(line).object();
}

}  // namespace r7k::records
