#pragma once

// The native flash dialog's window class and the control identifiers of its children. Shared with
// the test probe that inspects the running dialog from another process.
namespace r7k::app_win32 {

inline constexpr const char* kDialogClassName = "TCSingleFlashDlg";
// The dialog's owner: the application's window, which carries the task bar entry and its title.
inline constexpr const char* kApplicationClassName = "TApplication";

// Control identifiers. IDOK (1) and IDCANCEL (2) stay free: the dialog manager sends them for
// Enter and Esc, and no control may be mistaken for either.
enum ControlId : int {
  kLabel1Id = 101,
  kLabel2Id,
  kLabel3Id,
  kImage1Id,
  kLabel4Id,
  kLabel9Id,
  kPorttiId,         // portti_id
  kFlashTiedostoId,  // Flash_tiedosto
  kPeruutaId,        // peruuta
  kProgBarId,        // prog_bar
  kGroupBox2Id,
  kInitBarId,  // init_bar
  kGroupBox1Id,
};

}  // namespace r7k::app_win32
