#pragma once
// The dialog's fonts; included by the dialog's own sources only (it needs <windows.h>).
#include <array>
#include <cstddef>
#include <string>

#include "app_win32/single_flash_dlg.h"
#include "dialog/dialog_layout.h"

// Last: <windows.h> defines many short names as macros.
#include <windows.h>

namespace r7k::app_win32 {

// One font for each of the layout table's fonts; where a face is missing the system substitutes
// its closest one.
struct TCSingleFlashDlg::Fonts {
  Fonts() {
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = make(*dialog::layout::kFonts[i]);
  }
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  ~Fonts() {
    for (HFONT font : made)
      if (font != nullptr) ::DeleteObject(font);
  }

  HFONT of(const dialog::layout::Font& font) const {
    for (std::size_t i = 0; i < made.size(); ++i)
      if (*dialog::layout::kFonts[i] == font) return made[i];
    return nullptr;
  }

  // A negative height asks for the character height, without the internal leading.
  static HFONT make(const dialog::layout::Font& font) {
    return ::CreateFontA(-font.pixelHeight, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                         FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                         DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, std::string(font.face).c_str());
  }

  std::array<HFONT, dialog::layout::kFonts.size()> made{};  // by the table's kFonts
};

}  // namespace r7k::app_win32
