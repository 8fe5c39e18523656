#pragma once
#include <string>

namespace r7k::cli {

// A JSON string literal of `text` (quotes, backslashes and control bytes escaped; other bytes,
// UTF-8 included, kept).
std::string jsonString(const std::string& text);

}  // namespace r7k::cli
