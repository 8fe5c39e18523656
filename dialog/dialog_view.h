#pragma once
#include <cstdint>

#include "platform/window_messages.h"

namespace r7k::dialog {

// The dialog's three controls that the behaviour switches, and its two progress bars.
enum class Control { portti_id, Flash_tiedosto, peruuta };
enum class Bar { init_bar, prog_bar };

// Idle: no worker. Running: a worker exists, both buttons off. Stopping: a close came during a
// run and the GUI thread waits for the worker's thread. Closed: the dialog has closed.
enum class DialogState { Idle, Running, Stopping, Closed };

// What a toolkit's window does for the behaviour (SingleFlashBehaviour): it draws the controls
// and reports their events; the behaviour decides. Called on the GUI thread only.
class DialogView {
 public:
  virtual ~DialogView() = default;
  virtual void enableControl(Control control, bool enabled) = 0;
  virtual void setBarRange(Bar bar, int maximum) = 0;  // minimum is 0
  virtual void setBarPosition(Bar bar, int position) = 0;
  virtual int selectedPort() const = 0;  // portti_id's current index
  // The dialog window: WM_FLASH_DONE / WM_CANCEL_OFF are posted here; it owns the dialog's boxes.
  virtual platform::WindowHandle dialogWindow() = 0;
  // The bar's own window: the run posts PBM_SETPOS straight to it.
  virtual platform::WindowHandle barWindow(Bar bar) = 0;
  // Puts a held message back on the dialog window's queue, behind what is queued already.
  virtual void repost(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
  // Starts the toolkit's own close path (which then calls SingleFlashBehaviour::closeRequested).
  virtual void requestClose() = 0;
};

}  // namespace r7k::dialog
