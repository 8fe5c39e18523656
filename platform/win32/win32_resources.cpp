// The program's resources on Windows: the RCDATA, STRINGTABLE, icon and version information that
// windres put into the executable, looked up with the system's own calls.
#include <optional>
#include <span>
#include <string>

#include "platform/resources.h"

// After the seam's header: <windows.h> defines FindResource and LoadString as macros.
#include <windows.h>
#undef FindResource
#undef LoadString

namespace r7k::platform {

std::optional<std::span<const std::uint8_t>> FindResource(const std::string& name) {
  const HRSRC found = ::FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (found == nullptr) return std::nullopt;
  const HGLOBAL loaded = ::LoadResource(nullptr, found);
  const DWORD size = ::SizeofResource(nullptr, found);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (data == nullptr) return std::nullopt;
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size);
}

std::string LoadString(int id) {
  char text[256] = {};
  const int length = ::LoadStringA(::GetModuleHandleA(nullptr), static_cast<UINT>(id), text,
                                   static_cast<int>(sizeof text));
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace r7k::platform
