#pragma once
#include <QDialog>
#include <cstdint>
#include <memory>
#include <string_view>

#include "dialog/dialog_view.h"
#include "dialog/single_flash_behaviour.h"
#include "platform/window_messages.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace r7k::app {

class TGuiMessageBoxes;
class TMessageProgressBar;
class TPortComboBox;

// The flash dialog, the program's only window, drawn with Qt Widgets. It builds and lays out the
// controls and is the view of the dialog's behaviour (dialog::SingleFlashBehaviour), which decides
// everything else: clicks, the port list's changes, Esc, close requests and the run's messages
// (WM_FLASH_DONE, WM_CANCEL_OFF) are handed to it; it tells this window which controls are
// enabled, where the bars stand and when to close.
//
// The form's members are public, as the form designer declares them; the run's data are the
// behaviour's, reachable here under the same names.
class TCSingleFlashDlg : public QDialog,
                         public platform::MessageReceiver,
                         public dialog::DialogView {
 public:
  // `boxes` shows the dialog's boxes and serves the worker's while the dialog waits for it.
  explicit TCSingleFlashDlg(TGuiMessageBoxes& boxes, QWidget* parent = nullptr);
  ~TCSingleFlashDlg() override;
  TCSingleFlashDlg(const TCSingleFlashDlg&) = delete;
  TCSingleFlashDlg& operator=(const TCSingleFlashDlg&) = delete;

  // The dialog's window handle: WM_FLASH_DONE and WM_CANCEL_OFF arrive here from any thread.
  void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

  // Controls, owned by the form.
  QGroupBox* GroupBox2 = nullptr;
  TMessageProgressBar* prog_bar = nullptr;
  TPortComboBox* portti_id = nullptr;     // the port list ("port id")
  QPushButton* peruuta = nullptr;         // "cancel": the Cancel button
  QPushButton* Flash_tiedosto = nullptr;  // "flash the file": the Flash button
  QLabel* Label9 = nullptr;
  QLabel* Label1 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  TMessageProgressBar* init_bar = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label4 = nullptr;

 private:
  dialog::SingleFlashBehaviour behaviour_;

 public:
  // The behaviour's run data under the form's names.
  std::int32_t& imageLength;
  const std::uint8_t*& imageCursor;
  std::unique_ptr<dialog::TFlash_event_3069>& worker;
  CMassFlash_3069& job;
  std::unique_ptr<std::uint8_t[]>& imageCopy;
  std::uint32_t& imageSize;

  // The view's side of the behaviour.
  void enableControl(dialog::Control control, bool enabled) override;
  void setBarRange(dialog::Bar bar, int maximum) override;
  void setBarPosition(dialog::Bar bar, int position) override;
  int selectedPort() const override;
  platform::WindowHandle dialogWindow() override;
  platform::WindowHandle barWindow(dialog::Bar bar) override;
  void repost(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  void requestClose() override;

 protected:
  // The run's messages go to the behaviour, everything else on to the form.
  bool event(QEvent* event) override;
  // A close request goes to the behaviour; when it allows the close, the window is freed.
  void closeEvent(QCloseEvent* event) override;
  // Esc goes to the behaviour, which presses peruuta only while it is enabled; Enter presses the
  // button that has the focus, and nothing else.
  void keyPressEvent(QKeyEvent* event) override;
  // Alt+A and Alt+P reach the dialog's controls even when the toolkit's mnemonics do not fire (a
  // window the window system never activated, such as one on an X server without a window
  // manager): a control that would otherwise take the key as text hands it here first.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The first show centres again, now with the frame the window system gave the window.
  void showEvent(QShowEvent* event) override;

 private:
  // Builds the controls from the dialog's layout table; each is named as the form's member.
  void buildControls();
  // The dialog's own control of that name (none for a framed one).
  QWidget* control(std::string_view name) const;
  // Sets a label whose text the string table completes, and sizes it to its text.
  void fillFromStringTable(QLabel* label);
  // Sizes an auto-sized label to its text, never below its design size.
  static void growToText(QLabel* label);
  // Centres the window's frame on the screen.
  void centreOnScreen();
  // Alt+A presses Flash_tiedosto, Alt+P focuses portti_id; true when `event` was one of them.
  bool handleMnemonic(const QKeyEvent& event);
  TMessageProgressBar* bar(dialog::Bar bar) const;

  bool centredWithFrame_ = false;
};

// The application's one flash dialog; none once it has been closed.
extern TCSingleFlashDlg* CSingleFlashDlg;

}  // namespace r7k::app
