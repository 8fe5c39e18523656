#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "dialog/box_server.h"
#include "dialog/dialog_view.h"
#include "dialog/flash_event_3069.h"
#include "job/mass_flash_3069.h"

namespace r7k::dialog {

// Everything the flash dialog decides, whatever toolkit draws it: what each control's event does,
// which controls are enabled in which state, the start of a run and its hand-over to the worker
// thread, the run's two messages, and what a close does while a run is active. A view
// (DialogView) builds the controls, forwards their events here and carries out what it is told.
//
// The run reports only by posts: PBM_SETPOS straight to the bars, WM_CANCEL_OFF and
// WM_FLASH_DONE to the dialog window, whose view passes them to message(). Boxes go through the
// BoxServer; the worker's boxes are served also while the GUI thread waits for the worker.
//
// A close during a run asks the run to stop and waits for the worker's thread, except while a box
// that the worker asked is up or the GUI thread already waits: then it is refused at once.
//
// While the GUI thread waits for the worker (a close during a run, the release after the result),
// WM_FLASH_DONE and WM_CANCEL_OFF that reach the dialog from inside a box's own event loop are
// held, and handled after the wait in the order they came, before any that were still queued.
class SingleFlashBehaviour {
 public:
  SingleFlashBehaviour(DialogView& view, BoxServer& boxes);
  ~SingleFlashBehaviour();  // FormDestroy: waits for a worker still running
  SingleFlashBehaviour(const SingleFlashBehaviour&) = delete;
  SingleFlashBehaviour& operator=(const SingleFlashBehaviour&) = delete;

  // The view calls it once its controls exist: no worker, no image, the start state of the
  // controls (Flash off, the port list and Cancel on).
  void FormCreate();
  DialogState state() const;
  // The behaviour's own record of what it enabled.
  bool enabled(Control control) const;

  // Control events.
  void portti_idChange();
  void Flash_tiedostoClick();  // the start of a run
  void peruutaClick();         // -> view.requestClose()
  void escapePressed();        // presses peruuta only while it is enabled

  // The toolkit's close path: FormCloseQuery, and FormClose when that allows the close. True: the
  // close goes on and the view destroys its window now.
  bool closeRequested();

  // A message that reached the dialog window: WM_FLASH_DONE and WM_CANCEL_OFF go to their handlers
  // (or wait, as above); false for every other message, which the view handles itself.
  bool message(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

  // Form events.
  void FormDestroy();
  void FormClose();
  bool FormCloseQuery();  // true: the close may go on

  // Message handlers.
  void WMFlashDone();
  void WMCancelOff();

  // Copies the FLASHFILE resource into imageCopy; false (after its box) when there is none.
  bool LoadFlashFile();

  std::int32_t imageLength = 0;               // payload length of the image last started
  const std::uint8_t* imageCursor = nullptr;  // the payload start in imageCopy
  std::unique_ptr<TFlash_event_3069> worker;  // the running worker, or none
  CMassFlash_3069 job;                        // reused for every run
  std::unique_ptr<std::uint8_t[]> imageCopy;  // the dialog's copy of the embedded image
  std::uint32_t imageSize = 0;                // size of the embedded image

  // The lParam that marks a held message put back on the window's queue; the run posts both
  // messages with lParam 0.
  static constexpr std::intptr_t kHeldMessageMark = 0x52374B;

 private:
  struct Message {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
  };

  void setEnabled(Control control, bool enabled);
  void showPlainBox(const char* text);
  // Waits for the worker's thread to end (showing the boxes it asks meanwhile) and releases it;
  // `putBack`: the messages held meanwhile go back on the window's queue.
  void releaseWorker(bool putBack);
  void dispatch(const Message& message);
  // Handles the held messages in order, unless a wait or a put-back message is still to come.
  void handleHeld();

  DialogView& view_;
  BoxServer& boxes_;
  bool enabled_[3] = {true, false, true};  // by Control
  bool waiting_ = false;                   // the GUI thread waits for the worker
  bool stopping_ = false;                  // ... and the wait is a close's
  bool closed_ = false;
  bool handlingHeld_ = false;
  int putBackOutstanding_ = 0;  // held messages put back on the queue and not yet returned
  std::deque<Message> held_;
};

}  // namespace r7k::dialog
