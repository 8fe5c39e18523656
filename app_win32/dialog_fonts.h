#pragma once
// The dialog's fonts; included by the dialog's own sources only (it needs <windows.h>).
#include "app_win32/single_flash_dlg.h"

// Last: <windows.h> defines many short names as macros.
#include <windows.h>

namespace r7k::app_win32 {

// The fonts by character height in pixels at 96 dots per inch (8 points = 11, 12 points = 16,
// 18 points = 24); where a face is missing the system substitutes its closest one.
struct TCSingleFlashDlg::Fonts {
  HFONT dialog = make(-11, "MS Sans Serif");
  HFONT large = make(-16, "MS Sans Serif");
  HFONT title = make(-24, "Microsoft Sans Serif", FW_BOLD);
  HFONT notice = make(-16, "Microsoft Sans Serif");

  Fonts() = default;
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  ~Fonts() {
    for (HFONT font : {dialog, large, title, notice})
      if (font != nullptr) ::DeleteObject(font);
  }

  static HFONT make(int height, const char* face, int weight = FW_NORMAL) {
    return ::CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_SWISS, face);
  }
};

}  // namespace r7k::app_win32
