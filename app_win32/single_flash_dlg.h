#pragma once
#include <cstdint>
#include <memory>

#include "app_win32/window_receiver.h"
#include "dialog/box_server.h"
#include "dialog/dialog_view.h"
#include "dialog/single_flash_behaviour.h"

struct HWND__;

namespace r7k::app_win32 {

// The flash dialog as a native Win32 window: draws the controls at their design positions and
// forwards every event to the toolkit-free behaviour (SingleFlashBehaviour), which decides what
// happens. The worker's messages arrive here as real window messages (WM_FLASH_DONE,
// WM_CANCEL_OFF) and the run's progress goes straight to the two msctls_progress32 bars.
//
// The dialog is owned by the application's window: a visible window of no size whose caption,
// the application's title "Software update", is the text of the task bar entry. Closing that
// entry closes the dialog; activating it activates the dialog (or the box in front of it).
//
// Keys come through the dialog manager (IsDialogMessage in the message loop): Tab, Alt+P and
// Alt+A move the focus and press the buttons; Esc arrives as IDCANCEL and presses Cancel only
// while the behaviour has it enabled; Enter arrives as IDOK (the dialog has no default button)
// and presses Flash or Cancel when that button has the focus, and nothing elsewhere.
//
// Construction is all or nothing: when a step throws, the windows made so far are gone before the
// exception leaves, so that no message reaches a view that does not exist.
class TCSingleFlashDlg : public dialog::DialogView {
 public:
  // Private message that wakes the GUI thread to show the boxes other threads asked.
  static constexpr std::uint32_t kServeBoxesMessage = 0x8000 + 1;  // WM_APP + 1

  // Builds the window and its controls, centres it on the screen and runs the behaviour's
  // FormCreate. `boxes` must outlive the dialog.
  explicit TCSingleFlashDlg(dialog::BoxServer& boxes);
  ~TCSingleFlashDlg() override;
  TCSingleFlashDlg(const TCSingleFlashDlg&) = delete;
  TCSingleFlashDlg& operator=(const TCSingleFlashDlg&) = delete;

  HWND__* window() const { return window_; }
  HWND__* applicationWindow() const { return application_; }
  // Shows the window and gives the port list the focus.
  void show();
  // The message loop with the dialog manager's keys; returns when the window has been destroyed.
  int runMessageLoop();

  // DialogView
  void enableControl(dialog::Control control, bool enabled) override;
  void setBarRange(dialog::Bar bar, int maximum) override;
  void setBarPosition(dialog::Bar bar, int position) override;
  int selectedPort() const override;
  platform::WindowHandle dialogWindow() override { return &dialogReceiver_; }
  platform::WindowHandle barWindow(dialog::Bar bar) override;
  void repost(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  void requestClose() override;

  // The controls' windows, created by the layout.
  HWND__* Label9 = nullptr;
  HWND__* Label1 = nullptr;
  HWND__* Label2 = nullptr;
  HWND__* Label3 = nullptr;
  HWND__* Image1 = nullptr;
  HWND__* Label4 = nullptr;
  HWND__* GroupBox2 = nullptr;
  HWND__* prog_bar = nullptr;
  HWND__* portti_id = nullptr;       // the port list ("port id")
  HWND__* peruuta = nullptr;         // "cancel": the Cancel button
  HWND__* Flash_tiedosto = nullptr;  // "flash the file": the Flash button
  HWND__* GroupBox1 = nullptr;
  HWND__* init_bar = nullptr;

  // The window procedure's body, for the static procedure that the window class names.
  std::intptr_t handleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

 private:
  struct Fonts;

  void createWindow();
  // Destroys the windows made so far, the dialog's procedure first cut off from this view.
  void destroyWindows();
  void buildControls();
  void addHints();
  // Sizes the auto-sized labels to their texts, never below their design sizes.
  void growLabelsToText();
  void centreOnScreen();
  HWND__* control(dialog::Control which) const;
  HWND__* bar(dialog::Bar which) const;
  void command(int id, int code);
  void moveFocus(std::uintptr_t wParam, std::intptr_t lParam);

  dialog::BoxServer& boxes_;
  HWND__* application_ = nullptr;  // the owner: the task bar entry
  HWND__* window_ = nullptr;
  HWND__* tooltips_ = nullptr;
  HWND__* focusBeforeDeactivation_ = nullptr;
  std::unique_ptr<Fonts> fonts_;
  WindowReceiver dialogReceiver_;
  WindowReceiver initBarReceiver_;
  WindowReceiver progBarReceiver_;
  std::unique_ptr<dialog::SingleFlashBehaviour> behaviour_;  // last: it uses everything above
};

}  // namespace r7k::app_win32
