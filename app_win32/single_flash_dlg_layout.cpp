// The flash dialog's controls: kinds, positions, texts, fonts, hints and tab order.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "app_win32/single_flash_dlg.h"
#include "dialog/dialog_texts.h"

// Last: <windows.h> defines many short names as macros.
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include "app_win32/control_ids.h"
#include "app_win32/dialog_fonts.h"

namespace r7k::app_win32 {

namespace {

struct Placement {
  int left, top, width, height;
};

// A group box's progress bar sits at (8, 16) inside its frame. The bar is a sibling of the frame,
// not its child, so that it never depends on a group box passing messages on.
constexpr Placement inside(const Placement& groupBox, const Placement& child) {
  return {groupBox.left + child.left, groupBox.top + child.top, child.width, child.height};
}

constexpr Placement kLabel9{16, 232, 45, 13};
constexpr Placement kLabel1{8, 80, 109, 20};
constexpr Placement kLabel2{8, 112, 66, 20};
constexpr Placement kLabel3{168, 8, 190, 29};
constexpr Placement kImage1{128, 8, 32, 32};
constexpr Placement kLabel4{128, 48, 161, 20};
constexpr Placement kGroupBox2{0, 184, 529, 41};
constexpr Placement kProgBar = inside(kGroupBox2, {8, 16, 513, 17});
constexpr Placement kPortList{72, 232, 97, 21};
constexpr Placement kPeruuta{432, 232, 89, 25};
constexpr Placement kFlashTiedosto{328, 232, 89, 25};
constexpr Placement kGroupBox1{0, 144, 529, 41};
constexpr Placement kInitBar = inside(kGroupBox1, {8, 16, 513, 17});
constexpr int kPortDropDownHeight = 240;  // the dropped-down list, below the selection field

HWND makeControl(HWND parent, const char* windowClass, const char* text, DWORD style, int id,
                 const Placement& at, HFONT font) {
  const HWND control = ::CreateWindowExA(
      0, windowClass, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, at.left, at.top,
      at.width, at.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      ::GetModuleHandleA(nullptr), nullptr);
  if (control != nullptr && font != nullptr)
    ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// An auto-sized label grows to its text, never below its design size.
void growToText(HWND label, const Placement& design) {
  char text[256] = {};
  ::GetWindowTextA(label, text, sizeof text);
  const HDC context = ::GetDC(label);
  const auto font = reinterpret_cast<HFONT>(::SendMessageA(label, WM_GETFONT, 0, 0));
  const HGDIOBJ previous = ::SelectObject(context, font);
  RECT extent{0, 0, 0, 0};
  ::DrawTextA(context, text, -1, &extent, DT_CALCRECT | DT_SINGLELINE | DT_LEFT | DT_TOP);
  ::SelectObject(context, previous);
  ::ReleaseDC(label, context);
  ::SetWindowPos(label, nullptr, 0, 0, std::max<int>(extent.right, design.width),
                 std::max<int>(extent.bottom, design.height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The selection field of a drop-down list is as high as its item height makes it, plus borders
// that differ between systems and themes (and the height read back need not be the one set):
// correct the height asked for until the field has the design height.
void fitSelectionField(HWND comboBox, int height) {
  const auto fieldHeight = [comboBox] {
    RECT field{};
    ::GetWindowRect(comboBox, &field);
    return static_cast<int>(field.bottom - field.top);
  };
  const LRESULT itemHeight = ::SendMessageA(comboBox, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  if (itemHeight == CB_ERR) return;
  int asked = static_cast<int>(itemHeight);
  for (int attempt = 0; attempt < 4 && fieldHeight() != height; ++attempt) {
    asked += height - fieldHeight();
    if (asked <= 0) return;
    ::SendMessageA(comboBox, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), asked);
  }
}

}  // namespace

// Creation order is the tab order: the dialog manager walks the children in it. Labels without
// a mnemonic come first; dialog::kPortLabelText comes right before the port list, so that Alt+P
// moves the focus on to it. Each progress bar is created before its frame, so that the frame's
// painting leaves the bar alone.
void TCSingleFlashDlg::buildControls() {
  fonts_ = std::make_unique<Fonts>();
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);

  Label1 =
      makeControl(window_, "STATIC", "", SS_LEFT | SS_NOPREFIX, kLabel1Id, kLabel1, fonts_->large);
  Label2 =
      makeControl(window_, "STATIC", "", SS_LEFT | SS_NOPREFIX, kLabel2Id, kLabel2, fonts_->large);
  Label3 = makeControl(window_, "STATIC", dialog::kApplicationTitle, SS_LEFT | SS_NOPREFIX,
                       kLabel3Id, kLabel3, fonts_->title);
  Image1 = makeControl(window_, "STATIC", "", SS_ICON, kImage1Id, kImage1, nullptr);
  if (const auto icon = static_cast<HICON>(
          ::LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR)))
    ::SendMessageA(Image1, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  Label4 = makeControl(window_, "STATIC", dialog::kMakerText, SS_LEFT | SS_NOPREFIX, kLabel4Id,
                       kLabel4, fonts_->notice);
  Label9 = makeControl(window_, "STATIC", dialog::kPortLabelText, SS_LEFT, kLabel9Id, kLabel9,
                       fonts_->dialog);

  portti_id = makeControl(
      window_, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kPorttiId,
      {kPortList.left, kPortList.top, kPortList.width, kPortDropDownHeight}, fonts_->dialog);
  ::SendMessageA(portti_id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(dialog::kNoPortItemText));
  for (int port = 1; port <= dialog::kHighestPort; ++port) {
    const std::string item = dialog::kPortItemPrefix + std::to_string(port);
    ::SendMessageA(portti_id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
  fitSelectionField(portti_id, kPortList.height);

  // Plain push buttons: neither is a default button, so Enter presses nothing.
  Flash_tiedosto = makeControl(window_, "BUTTON", dialog::kFlashButtonText,
                               BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, kFlashTiedostoId,
                               kFlashTiedosto, fonts_->dialog);
  peruuta = makeControl(window_, "BUTTON", dialog::kCancelButtonText, BS_PUSHBUTTON | WS_TABSTOP,
                        kPeruutaId, kPeruuta, fonts_->dialog);

  prog_bar = makeControl(window_, PROGRESS_CLASSA, "", 0, kProgBarId, kProgBar, nullptr);
  GroupBox2 = makeControl(window_, "BUTTON", dialog::kProgramGroupText, BS_GROUPBOX, kGroupBox2Id,
                          kGroupBox2, fonts_->dialog);
  init_bar = makeControl(window_, PROGRESS_CLASSA, "", 0, kInitBarId, kInitBar, nullptr);
  GroupBox1 = makeControl(window_, "BUTTON", dialog::kInitGroupText, BS_GROUPBOX, kGroupBox1Id,
                          kGroupBox1, fonts_->dialog);
  for (HWND progressBar : {prog_bar, init_bar}) ::SendMessageA(progressBar, PBM_SETRANGE32, 0, 100);

  for (HWND created : {Label1, Label2, Label3, Image1, Label4, Label9, portti_id, Flash_tiedosto,
                       peruuta, prog_bar, GroupBox2, init_bar, GroupBox1})
    if (created == nullptr)
      throw std::runtime_error("A control of the dialog could not be created.");
  growToText(Label9, kLabel9);
  growToText(Label3, kLabel3);
  growToText(Label4, kLabel4);
}

void TCSingleFlashDlg::growLabelsToText() {
  growToText(Label1, kLabel1);
  growToText(Label2, kLabel2);
}

// Each hint holds a short hint before the vertical bar, shown as the tooltip, and a long one after
// it, which this dialog has no status line to show.
//
// A disabled control gets no mouse messages (they go to the window beneath it, the dialog), so a
// tool that watches the control alone (TTF_IDISHWND | TTF_SUBCLASS) stays silent while Flash or
// Cancel is disabled. Each control therefore has a second tool: its rectangle on the dialog,
// which watches the dialog's own mouse messages. The controls never move.
void TCSingleFlashDlg::addHints() {
  tooltips_ = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                                WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                                ::GetModuleHandleA(nullptr), nullptr);
  if (tooltips_ == nullptr) return;
  const struct {
    HWND control;
    const char* hint;
  } hints[] = {
      {prog_bar, dialog::kBarHint},         {init_bar, dialog::kBarHint},
      {portti_id, dialog::kPortHint},       {peruuta, dialog::kCancelHint},
      {Flash_tiedosto, dialog::kFlashHint},
  };
  for (const auto& [control, hint] : hints) {
    std::string shortHint = hint;
    shortHint.resize(shortHint.find('|'));
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = shortHint.data();
    ::SendMessageA(tooltips_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));

    TOOLINFOA area{};
    area.cbSize = sizeof area;
    area.uFlags = TTF_SUBCLASS;
    area.hwnd = window_;
    area.uId = static_cast<UINT_PTR>(::GetDlgCtrlID(control));  // ids, never window handles
    ::GetWindowRect(control, &area.rect);
    ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&area.rect), 2);
    area.lpszText = shortHint.data();
    ::SendMessageA(tooltips_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&area));
  }
}

}  // namespace r7k::app_win32
