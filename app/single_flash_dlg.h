#pragma once
#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/flash_event_3069.h"
#include "job/mass_flash_3069.h"
#include "platform/window_messages.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QSize;

namespace r7k::app {

class TGuiMessageBoxes;
class TMessageProgressBar;
class TPortComboBox;

// The flash dialog, the program's only window: the user picks the port, presses Flash and watches
// two progress bars; one box tells the outcome. A run is carried out on a worker thread
// (TFlash_event_3069), which reports only by posted window messages and by boxes.
//
// States: Idle (no worker), Running (a worker exists; both buttons disabled), Stopping (a close
// request came during a run; the GUI thread waits for the worker's thread and shows only the boxes
// the worker asks), Closed (the application ends).
//
// The form's members are public, as the form designer declares them.
class TCSingleFlashDlg : public QDialog, public platform::MessageReceiver {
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

  std::int32_t imageLength = 0;               // payload length of the image last started
  const std::uint8_t* imageCursor = nullptr;  // the payload start in imageCopy
  std::unique_ptr<TFlash_event_3069> worker;  // the running worker, or none
  CMassFlash_3069 job;                        // reused for every run
  std::unique_ptr<std::uint8_t[]> imageCopy;  // the dialog's copy of the embedded image
  std::uint32_t imageSize = 0;                // size of the embedded image

  // Form events.
  void FormCreate();
  void FormDestroy();
  void FormClose();
  bool FormCloseQuery();  // true: the close may go on

  // Control events.
  void portti_idChange();
  void Flash_tiedostoClick();
  void peruutaClick();

  // Message handlers.
  void WMFlashDone();
  void WMCancelOff();

  // Copies the FLASHFILE resource into imageCopy; false (after its box) when there is none.
  bool LoadFlashFile();

 protected:
  // The message dispatch: 1224 and 1225 go to their handlers, everything else on to the form.
  bool event(QEvent* event) override;
  // A close request asks FormCloseQuery, and runs FormClose only if that allows it.
  void closeEvent(QCloseEvent* event) override;
  // Esc presses peruuta, and only while it is enabled; Enter presses the button that has the
  // focus, and nothing else.
  void keyPressEvent(QKeyEvent* event) override;
  // Alt+A and Alt+P reach the dialog's controls even when the toolkit's mnemonics do not fire (a
  // window the window system never activated, such as one on an X server without a window
  // manager): a control that would otherwise take the key as text hands it here first.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The first show centres again, now with the frame the window system gave the window.
  void showEvent(QShowEvent* event) override;

 private:
  struct HeldMessage {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
  };

  void buildControls();
  // Sizes an auto-sized label to its text, never below its design size.
  static void growToText(QLabel* label, const QSize& design);
  // Centres the window's frame on the screen.
  void centreOnScreen();
  // Alt+A presses Flash_tiedosto, Alt+P focuses portti_id; true when `event` was one of them.
  bool handleMnemonic(const QKeyEvent& event);
  void showPlainBox(const std::string& text);
  // Waits for the worker's thread to end (showing the boxes it asks meanwhile) and releases it.
  void releaseWorker();

  TGuiMessageBoxes& boxes_;
  // While the GUI thread waits for the worker, the dialog's messages stay queued here and are
  // posted again, in order, after the wait.
  bool waitingForWorker_ = false;
  bool centredWithFrame_ = false;
  std::vector<HeldMessage> heldMessages_;
};

// The application's one flash dialog; none once it has been closed.
extern TCSingleFlashDlg* CSingleFlashDlg;

// Texts of the dialog's own boxes.
inline constexpr const char* kSelectPortText = "You must slect serialport first !!";
inline constexpr const char* kNotValidFileText = "ERROR: Not a valid file!";
inline constexpr const char* kResultCaption = "Information";
inline constexpr const char* kResourceErrorCaption = "GetLastError";
// The system's text for a missing resource (ERROR_RESOURCE_NAME_NOT_FOUND).
inline constexpr const char* kResourceNotFoundText =
    "The specified resource name cannot be found in the image file.";

}  // namespace r7k::app
