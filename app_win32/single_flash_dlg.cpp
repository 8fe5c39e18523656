#include "app_win32/single_flash_dlg.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "dialog/dialog_layout.h"
#include "dialog/dialog_texts.h"
#include "platform/resources.h"

// Last: <windows.h> defines MessageBox, PostMessage and LoadString as macros.
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>
#undef LoadString

#include "app_win32/control_ids.h"
#include "app_win32/dialog_fonts.h"

namespace r7k::app_win32 {
namespace {

constexpr int kClientWidth = dialog::layout::kClientSize.width;
constexpr int kClientHeight = dialog::layout::kClientSize.height;
// A fixed dialog frame with a title bar but no text, no system menu and no buttons on it.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
// No WS_EX_APPWINDOW: the task bar entry is the owner's, the application window.
constexpr DWORD kDialogExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// The application window: shown, of no size, with a title and the system menu that the task bar
// entry's menu offers (Close, Minimise).
constexpr DWORD kApplicationStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The application window passes what its task bar entry asks on to the dialog it owns.
LRESULT CALLBACK applicationProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The dialog names itself here once it exists, and takes its name back when it goes.
  const auto dialog = reinterpret_cast<HWND>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  const bool ours = dialog != nullptr && ::IsWindow(dialog);
  switch (message) {
    case WM_CLOSE:
      // "Close window", Task Manager, taskkill: the dialog's own close path decides.
      if (ours) ::SendMessageA(dialog, WM_CLOSE, 0, 0);
      return 0;
    case WM_ACTIVATE:
      // The entry was chosen: the dialog, or the box in front of it, takes the activation.
      if (LOWORD(wParam) != WA_INACTIVE && ours && ::IsWindowVisible(dialog)) {
        const HWND front = ::GetLastActivePopup(dialog);
        ::SetActiveWindow(front != nullptr ? front : dialog);
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<TCSingleFlashDlg*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (view == nullptr || view->window() != window)
    return ::DefWindowProcA(window, message, wParam, lParam);
  // An exception must not cross the system's frames: it is shown in the exception box and the
  // message loop goes on.
  try {
    return view->handleMessage(message, wParam, lParam);
  } catch (const std::exception& error) {
    ::MessageBoxA(window, error.what(), dialog::kApplicationTitle, MB_OK | MB_ICONSTOP);
  } catch (...) {
    ::MessageBoxA(window, "", dialog::kApplicationTitle, MB_OK | MB_ICONSTOP);
  }
  return 0;
}

// A window class with the program's icon, large and small.
WNDCLASSEXA classWithIcon(WNDPROC procedure, const char* name) {
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = static_cast<HICON>(
      ::LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  windowClass.hIconSm = static_cast<HICON>(
      ::LoadImageA(instance, MAKEINTRESOURCEA(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  windowClass.lpszClassName = name;
  return windowClass;
}

void registerDialogClass() {
  static const bool registered = [] {
    const WNDCLASSEXA applicationClass = classWithIcon(applicationProcedure, kApplicationClassName);
    if (::RegisterClassExA(&applicationClass) == 0) return false;
    WNDCLASSEXA windowClass = classWithIcon(dialogProcedure, kDialogClassName);
    windowClass.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    return ::RegisterClassExA(&windowClass) != 0;
  }();
  if (!registered) throw std::runtime_error("The dialog's window class could not be registered.");
}

}  // namespace

TCSingleFlashDlg::TCSingleFlashDlg(dialog::BoxServer& boxes) : boxes_(boxes) {
  try {
    createWindow();
    buildControls();
    addHints();
    dialogReceiver_.attach(window_);
    initBarReceiver_.attach(init_bar);
    progBarReceiver_.attach(prog_bar);

    // The behaviour makes the job record; then the dialog is centred, "Select port" chosen and
    // the two labels filled from the string table, and FormCreate runs.
    behaviour_ = std::make_unique<dialog::SingleFlashBehaviour>(*this, boxes_);
    centreOnScreen();
    ::SendMessageA(portti_id, CB_SETCURSEL, 0, 0);
    for (const auto& [label, entry] :
         {std::pair{Label1, &dialog::layout::Label1}, std::pair{Label2, &dialog::layout::Label2}})
      ::SetWindowTextA(label, (entry->text + platform::LoadString(entry->stringId)).c_str());
    growLabelsToText();
    behaviour_->FormCreate();
  } catch (...) {
    // No destructor runs for a view whose constructor throws: its windows go here, while the
    // view they point at still exists.
    destroyWindows();
    throw;
  }
}

TCSingleFlashDlg::~TCSingleFlashDlg() {
  behaviour_.reset();  // FormDestroy: waits for a worker that still runs
  destroyWindows();
}

void TCSingleFlashDlg::destroyWindows() {
  dialogReceiver_.attach(nullptr);
  initBarReceiver_.attach(nullptr);
  progBarReceiver_.attach(nullptr);
  if (tooltips_ != nullptr && ::IsWindow(tooltips_)) ::DestroyWindow(tooltips_);
  tooltips_ = nullptr;
  if (application_ != nullptr) ::SetWindowLongPtrA(application_, GWLP_USERDATA, 0);
  if (window_ != nullptr && ::IsWindow(window_)) {
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  window_ = nullptr;
  if (application_ != nullptr && ::IsWindow(application_)) ::DestroyWindow(application_);
  application_ = nullptr;
}

void TCSingleFlashDlg::createWindow() {
  registerDialogClass();
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  application_ =
      ::CreateWindowExA(0, kApplicationClassName, dialog::kApplicationTitle, kApplicationStyle,
                        ::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 0,
                        0, nullptr, nullptr, instance, nullptr);
  if (application_ == nullptr)
    throw std::runtime_error("The application window could not be created.");
  window_ = ::CreateWindowExA(kDialogExStyle, kDialogClassName, "", kDialogStyle, 0, 0,
                              kClientWidth, kClientHeight, application_, nullptr, instance, this);
  if (window_ == nullptr) throw std::runtime_error("The dialog window could not be created.");
  ::SetWindowLongPtrA(application_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window_));
  RECT frame{0, 0, kClientWidth, kClientHeight};
  ::AdjustWindowRectEx(&frame, kDialogStyle, FALSE, kDialogExStyle);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Top and left are half the screen less half the window with its frame, each half rounded toward
// zero.
void TCSingleFlashDlg::centreOnScreen() {
  RECT frame{};
  ::GetWindowRect(window_, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int left = ::GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
  const int top = ::GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2;
  ::SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TCSingleFlashDlg::show() {
  ::ShowWindow(application_, SW_SHOWNOACTIVATE);
  ::ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
  ::SetForegroundWindow(window_);
  ::SetFocus(portti_id);
}

int TCSingleFlashDlg::runMessageLoop() {
  MSG message{};
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    // Alt+F4 closes the dialog, whichever control has the focus; a frame without a system menu
    // would otherwise leave the keyboard no way to close it while Cancel is disabled.
    if (message.message == WM_SYSKEYDOWN && message.wParam == VK_F4 && window_ != nullptr &&
        (message.hwnd == window_ || ::IsChild(window_, message.hwnd))) {
      ::SendMessageA(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
      continue;
    }
    if (window_ != nullptr && ::IsDialogMessageA(window_, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

std::intptr_t TCSingleFlashDlg::handleMessage(std::uint32_t message, std::uintptr_t wParam,
                                              std::intptr_t lParam) {
  if (behaviour_) {
    if (behaviour_->message(message, wParam, lParam)) return 0;
    if (message == kServeBoxesMessage) {
      boxes_.servePending();
      return 0;
    }
  }
  switch (message) {
    case WM_COMMAND:
      command(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NEXTDLGCTL:
      moveFocus(wParam, lParam);
      return 0;
    case WM_ACTIVATE:
      // The focus leaves with the activation and comes back to the control that had it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(window_, focus)) focusBeforeDeactivation_ = focus;
      } else {
        const HWND focus = focusBeforeDeactivation_ != nullptr &&
                                   ::IsWindow(focusBeforeDeactivation_) &&
                                   ::IsWindowEnabled(focusBeforeDeactivation_)
                               ? focusBeforeDeactivation_
                               : portti_id;
        ::SetFocus(focus);
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        ::SendMessageA(window_, WM_CLOSE, 0, 0);
        return 0;
      }
      return ::DefWindowProcA(window_, message, static_cast<WPARAM>(wParam),
                              static_cast<LPARAM>(lParam));
    case WM_CLOSE:
      if (behaviour_ && behaviour_->closeRequested()) ::DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      dialogReceiver_.attach(nullptr);
      initBarReceiver_.attach(nullptr);
      progBarReceiver_.attach(nullptr);
      ::PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      if (application_ != nullptr) ::SetWindowLongPtrA(application_, GWLP_USERDATA, 0);
      ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      return 0;
    default:
      return ::DefWindowProcA(window_, message, static_cast<WPARAM>(wParam),
                              static_cast<LPARAM>(lParam));
  }
}

void TCSingleFlashDlg::command(int id, int code) {
  if (!behaviour_) return;
  switch (id) {
    case kPorttiId:
      if (code == CBN_SELCHANGE) behaviour_->portti_idChange();
      break;
    case kFlashTiedostoId:
      if (code == BN_CLICKED) behaviour_->Flash_tiedostoClick();
      break;
    case kPeruutaId:
      if (code == BN_CLICKED) behaviour_->peruutaClick();
      break;
    case IDCANCEL:  // Esc, from the dialog manager
      behaviour_->escapePressed();
      break;
    case IDOK: {  // Enter: with no default button it presses the button that has the focus
      const HWND focus = ::GetFocus();
      if ((focus == Flash_tiedosto || focus == peruuta) && ::IsWindowEnabled(focus))
        command(::GetDlgCtrlID(focus), BN_CLICKED);
      break;
    }
    default:
      break;
  }
}

// The dialog manager's focus moves (Tab, Shift+Tab, a label's mnemonic): lParam set means wParam
// is the control to focus; otherwise wParam chooses the next (0) or the previous tab stop.
void TCSingleFlashDlg::moveFocus(std::uintptr_t wParam, std::intptr_t lParam) {
  HWND target = nullptr;
  if (LOWORD(lParam) != 0)
    target = reinterpret_cast<HWND>(wParam);
  else
    target = ::GetNextDlgTabItem(window_, ::GetFocus(), wParam != 0 ? TRUE : FALSE);
  if (target != nullptr) ::SetFocus(target);
}

HWND TCSingleFlashDlg::control(dialog::Control which) const {
  switch (which) {
    case dialog::Control::portti_id:
      return portti_id;
    case dialog::Control::Flash_tiedosto:
      return Flash_tiedosto;
    case dialog::Control::peruuta:
      return peruuta;
  }
  return nullptr;
}

HWND TCSingleFlashDlg::bar(dialog::Bar which) const {
  return which == dialog::Bar::init_bar ? init_bar : prog_bar;
}

void TCSingleFlashDlg::enableControl(dialog::Control which, bool enabled) {
  const HWND target = control(which);
  if (target == nullptr || !::IsWindow(target)) return;
  // A control that loses its enabled state also loses the focus, to the next tab stop, so that the
  // keyboard keeps working.
  if (!enabled && ::GetFocus() == target) ::SendMessageA(window_, WM_NEXTDLGCTL, 0, 0);
  ::EnableWindow(target, enabled ? TRUE : FALSE);
}

void TCSingleFlashDlg::setBarRange(dialog::Bar which, int maximum) {
  if (const HWND target = bar(which); target != nullptr && ::IsWindow(target))
    ::SendMessageA(target, PBM_SETRANGE32, 0, maximum);
}

void TCSingleFlashDlg::setBarPosition(dialog::Bar which, int position) {
  if (const HWND target = bar(which); target != nullptr && ::IsWindow(target))
    ::SendMessageA(target, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int TCSingleFlashDlg::selectedPort() const {
  if (portti_id == nullptr || !::IsWindow(portti_id)) return 0;
  const LRESULT index = ::SendMessageA(portti_id, CB_GETCURSEL, 0, 0);
  return index == CB_ERR ? 0 : static_cast<int>(index);
}

platform::WindowHandle TCSingleFlashDlg::barWindow(dialog::Bar which) {
  return which == dialog::Bar::init_bar ? &initBarReceiver_ : &progBarReceiver_;
}

void TCSingleFlashDlg::repost(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  dialogReceiver_.post(message, wParam, lParam);
}

void TCSingleFlashDlg::requestClose() {
  if (window_ != nullptr) ::SendMessageA(window_, WM_CLOSE, 0, 0);
}

}  // namespace r7k::app_win32
