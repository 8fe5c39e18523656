// The flash dialog's controls, built from the dialog's layout table: kinds, positions, texts,
// fonts, hints and tab order.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "app_win32/single_flash_dlg.h"
#include "dialog/dialog_layout.h"
#include "dialog/dialog_texts.h"

// Last: <windows.h> defines many short names as macros.
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include "app_win32/control_ids.h"
#include "app_win32/dialog_fonts.h"

namespace r7k::app_win32 {

namespace layout = dialog::layout;

namespace {

// The dialog manager walks the children in the order of their creation: the port list and the
// two buttons are created in the table's tab order.
static_assert(layout::tabStops()[0] == &layout::portti_id &&
              layout::tabStops()[1] == &layout::Flash_tiedosto &&
              layout::tabStops()[2] == &layout::peruuta);

// A child at the control's design place on the dialog (a group box's progress bar is a sibling of
// its frame, not its child, so that it never depends on a group box passing messages on), with
// the control's font where it shows text. `height`: a height other than the design one.
HWND makeControl(HWND parent, const char* windowClass, DWORD style, int id,
                 const layout::ControlLayout& control, HFONT font, int height = 0) {
  const layout::Rect at = layout::onDialog(control);
  const HWND made = ::CreateWindowExA(0, windowClass, control.stringId == 0 ? control.text : "",
                                      WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, at.left,
                                      at.top, at.width, height != 0 ? height : at.height, parent,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                      ::GetModuleHandleA(nullptr), nullptr);
  if (made != nullptr && font != nullptr)
    ::SendMessageA(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return made;
}

// An auto-sized label grows to its text, never below its design size.
void growToText(HWND label, const layout::ControlLayout& control) {
  char text[256] = {};
  ::GetWindowTextA(label, text, sizeof text);
  const HDC context = ::GetDC(label);
  const auto font = reinterpret_cast<HFONT>(::SendMessageA(label, WM_GETFONT, 0, 0));
  const HGDIOBJ previous = ::SelectObject(context, font);
  RECT extent{0, 0, 0, 0};
  ::DrawTextA(context, text, -1, &extent, DT_CALCRECT | DT_SINGLELINE | DT_LEFT | DT_TOP);
  ::SelectObject(context, previous);
  ::ReleaseDC(label, context);
  ::SetWindowPos(label, nullptr, 0, 0, std::max<int>(extent.right, control.design.width),
                 std::max<int>(extent.bottom, control.design.height),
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
  const auto fontOf = [this](const layout::ControlLayout& control) {
    return fonts_->of(*control.font);
  };
  constexpr DWORD kLabelStyle = SS_LEFT | SS_NOPREFIX;

  Label1 = makeControl(window_, "STATIC", kLabelStyle, kLabel1Id, layout::Label1,
                       fontOf(layout::Label1));
  Label2 = makeControl(window_, "STATIC", kLabelStyle, kLabel2Id, layout::Label2,
                       fontOf(layout::Label2));
  Label3 = makeControl(window_, "STATIC", kLabelStyle, kLabel3Id, layout::Label3,
                       fontOf(layout::Label3));
  Image1 = makeControl(window_, "STATIC", SS_ICON, kImage1Id, layout::Image1, nullptr);
  if (const auto icon = static_cast<HICON>(
          ::LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, layout::Image1.design.width,
                       layout::Image1.design.height, LR_DEFAULTCOLOR)))
    ::SendMessageA(Image1, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  Label4 = makeControl(window_, "STATIC", kLabelStyle, kLabel4Id, layout::Label4,
                       fontOf(layout::Label4));
  Label9 =
      makeControl(window_, "STATIC", SS_LEFT, kLabel9Id, layout::Label9, fontOf(layout::Label9));

  portti_id =
      makeControl(window_, "COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kPorttiId,
                  layout::portti_id, fontOf(layout::portti_id), layout::kPortDropDownHeight);
  ::SendMessageA(portti_id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(dialog::kNoPortItemText));
  for (int port = 1; port <= dialog::kHighestPort; ++port) {
    const std::string item = dialog::kPortItemPrefix + std::to_string(port);
    ::SendMessageA(portti_id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
  fitSelectionField(portti_id, layout::portti_id.design.height);

  // Plain push buttons: neither is a default button, so Enter presses nothing.
  Flash_tiedosto =
      makeControl(window_, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, kFlashTiedostoId,
                  layout::Flash_tiedosto, fontOf(layout::Flash_tiedosto));
  peruuta = makeControl(window_, "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, kPeruutaId, layout::peruuta,
                        fontOf(layout::peruuta));

  prog_bar = makeControl(window_, PROGRESS_CLASSA, 0, kProgBarId, layout::prog_bar, nullptr);
  GroupBox2 = makeControl(window_, "BUTTON", BS_GROUPBOX, kGroupBox2Id, layout::GroupBox2,
                          fontOf(layout::GroupBox2));
  init_bar = makeControl(window_, PROGRESS_CLASSA, 0, kInitBarId, layout::init_bar, nullptr);
  GroupBox1 = makeControl(window_, "BUTTON", BS_GROUPBOX, kGroupBox1Id, layout::GroupBox1,
                          fontOf(layout::GroupBox1));
  for (HWND progressBar : {prog_bar, init_bar}) ::SendMessageA(progressBar, PBM_SETRANGE32, 0, 100);

  for (HWND created : {Label1, Label2, Label3, Image1, Label4, Label9, portti_id, Flash_tiedosto,
                       peruuta, prog_bar, GroupBox2, init_bar, GroupBox1})
    if (created == nullptr)
      throw std::runtime_error("A control of the dialog could not be created.");
  growToText(Label9, layout::Label9);
  growToText(Label3, layout::Label3);
  growToText(Label4, layout::Label4);
}

void TCSingleFlashDlg::growLabelsToText() {
  growToText(Label1, layout::Label1);
  growToText(Label2, layout::Label2);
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
  const std::pair<HWND, const layout::ControlLayout*> hinted[] = {
      {prog_bar, &layout::prog_bar},
      {init_bar, &layout::init_bar},
      {portti_id, &layout::portti_id},
      {peruuta, &layout::peruuta},
      {Flash_tiedosto, &layout::Flash_tiedosto},
  };
  for (const auto& [control, entry] : hinted) {
    if (entry->hint == nullptr) continue;
    std::string shortHint = entry->hint;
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
