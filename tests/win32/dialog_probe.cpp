// Looks at the running flash dialog from another process, as a user's tools would: finds it by its
// window class and reads what its windows show through ordinary window messages (sizes, enabled
// states, the port list's selection, the bars' ranges and positions, a box's text). The Wine
// dialog tests drive the dialog with real key events and check it with this.
//
// usage: r7k_dialog_probe geometry     the client size and every control's place in it
//        r7k_dialog_probe layout       the same from the dialog's layout table (no dialog
//                                      needed): the design places, each control "fixed" or
//                                      "grows" (an auto-sized label: at least that large)
//        r7k_dialog_probe state        port, buttons, bars and the control with the focus
//        r7k_dialog_probe watch SECS   follows a run until a box of the dialog appears: the
//                                      bars' highest positions and ranges, then the box
//        r7k_dialog_probe box CAPTION  the dialog's box with that caption: text, owner, topmost
//        r7k_dialog_probe wait-progress PERCENT SECS   until prog_bar is that far, then the
//                                      dialog's client area on the screen: left top width height
//        r7k_dialog_probe owner        the dialog's owner, the window of the task bar entry
//        r7k_dialog_probe close dialog|application   posts WM_CLOSE to that window, as Task
//                                      Manager and taskkill do
//        r7k_dialog_probe close-and-send   posts WM_CLOSE to the dialog during a run, then asks
//                                      prog_bar its position three times by SendMessage, each
//                                      answer awaited for at most a second
//        r7k_dialog_probe point CONTROL   the control's centre on the screen: x y
//        r7k_dialog_probe tooltip      the text of the dialog's tooltip on the screen
// Exit status 0; 1 when the dialog (or the box) is not there.
#include "dialog/dialog_layout.h"

// After the dialog's own headers: <windows.h> defines many short names as macros.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
// After <windows.h>, which they need.
#include <commctrl.h>
#include <tlhelp32.h>

#include "app_win32/control_ids.h"

namespace {

using namespace r7k::app_win32;

struct Named {
  int id;
  const char* name;
};

constexpr Named kControls[] = {
    {kLabel9Id, "Label9"},
    {kLabel1Id, "Label1"},
    {kLabel2Id, "Label2"},
    {kLabel3Id, "Label3"},
    {kImage1Id, "Image1"},
    {kLabel4Id, "Label4"},
    {kGroupBox2Id, "GroupBox2"},
    {kProgBarId, "prog_bar"},
    {kPorttiId, "portti_id"},
    {kPeruutaId, "peruuta"},
    {kFlashTiedostoId, "Flash_tiedosto"},
    {kGroupBox1Id, "GroupBox1"},
    {kInitBarId, "init_bar"},
};

HWND findDialog() { return ::FindWindowA(kDialogClassName, nullptr); }

std::string windowText(HWND window) {
  char text[1024] = {};
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string nameOf(HWND dialog, HWND window) {
  if (window == nullptr) return "none";
  if (window == dialog) return "dialog";
  const int id = ::GetDlgCtrlID(window);
  for (const Named& control : kControls)
    if (control.id == id && ::GetParent(window) == dialog) return control.name;
  char windowClass[64] = {};
  ::GetClassNameA(window, windowClass, sizeof windowClass);
  return std::string("other:") + windowClass + ":'" + windowText(window) + "'";
}

struct BarReading {
  long position;
  long maximum;
};

BarReading readBar(HWND dialog, int id) {
  const HWND bar = ::GetDlgItem(dialog, id);
  return {static_cast<long>(::SendMessageA(bar, PBM_GETPOS, 0, 0)),
          static_cast<long>(::SendMessageA(bar, PBM_GETRANGE, FALSE, 0))};
}

int geometry(HWND dialog) {
  RECT client{};
  ::GetClientRect(dialog, &client);
  const LONG style = ::GetWindowLongA(dialog, GWL_STYLE);
  std::printf("client %ldx%ld\n", client.right - client.left, client.bottom - client.top);
  // Centred: half the screen less half the window with its frame, each half rounded toward zero.
  RECT frame{};
  ::GetWindowRect(dialog, &frame);
  const long width = frame.right - frame.left;
  const long height = frame.bottom - frame.top;
  std::printf("centred %d\n", frame.left == ::GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2 &&
                                  frame.top == ::GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2);
  std::printf("frame caption=%d sysmenu=%d minimize=%d maximize=%d sizable=%d title='%s'\n",
              (style & WS_CAPTION) == WS_CAPTION, (style & WS_SYSMENU) != 0,
              (style & WS_MINIMIZEBOX) != 0, (style & WS_MAXIMIZEBOX) != 0,
              (style & WS_THICKFRAME) != 0, windowText(dialog).c_str());
  for (const Named& control : kControls) {
    const HWND window = ::GetDlgItem(dialog, control.id);
    RECT place{};
    ::GetWindowRect(window, &place);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    std::printf("%s %ld %ld %ld %ld '%s'\n", control.name, place.left, place.top,
                place.right - place.left, place.bottom - place.top, windowText(window).c_str());
  }
  return 0;
}

int layoutTable() {
  namespace layout = r7k::dialog::layout;
  std::printf("client %dx%d\n", layout::kClientSize.width, layout::kClientSize.height);
  for (const layout::ControlLayout* control : layout::kControls) {
    const layout::Rect place = layout::onDialog(*control);
    std::printf("%.*s %d %d %d %d %s\n", static_cast<int>(control->name.size()),
                control->name.data(), place.left, place.top, place.width, place.height,
                control->growsToText ? "grows" : "fixed");
  }
  return 0;
}

int state(HWND dialog) {
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &gui);
  const BarReading init = readBar(dialog, kInitBarId);
  const BarReading prog = readBar(dialog, kProgBarId);
  std::printf(
      "port %ld flash %d cancel %d init %ld/%ld prog %ld/%ld focus %s\n",
      static_cast<long>(::SendMessageA(::GetDlgItem(dialog, kPorttiId), CB_GETCURSEL, 0, 0)),
      ::IsWindowEnabled(::GetDlgItem(dialog, kFlashTiedostoId)) != FALSE,
      ::IsWindowEnabled(::GetDlgItem(dialog, kPeruutaId)) != FALSE, init.position, init.maximum,
      prog.position, prog.maximum, nameOf(dialog, gui.hwndFocus).c_str());
  return 0;
}

// A visible top-level window of the dialog's process, of the class and with the caption (any
// caption when it is empty).
HWND findTopLevel(HWND dialog, const std::string& windowClass, const std::string& caption) {
  struct Search {
    DWORD process;
    const std::string* windowClass;
    const std::string* caption;
    HWND found;
  } search{0, &windowClass, &caption, nullptr};
  ::GetWindowThreadProcessId(dialog, &search.process);
  ::EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(context);
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        char windowClass[64] = {};
        ::GetClassNameA(window, windowClass, sizeof windowClass);
        if (process != s.process || !::IsWindowVisible(window) ||
            std::string(windowClass) != *s.windowClass)
          return TRUE;
        if (s.caption->empty() || windowText(window) == *s.caption) {
          s.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A message box (the system's dialog class) of the dialog's process with the caption. Tooltips
// and the port list's drop-down are top-level windows of the process too, but of other classes.
HWND findBox(HWND dialog, const std::string& caption) {
  return findTopLevel(dialog, "#32770", caption);
}

int box(HWND dialog, const std::string& caption) {
  const HWND found = findBox(dialog, caption);
  if (found == nullptr) {
    std::printf("no box '%s'\n", caption.c_str());
    return 1;
  }
  // A message box's text is its static control 0xFFFF.
  std::printf("caption '%s' owner %s topmost %d\ntext '%s'\n", windowText(found).c_str(),
              ::GetWindow(found, GW_OWNER) == dialog ? "dialog" : "other",
              (::GetWindowLongA(found, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0,
              windowText(::GetDlgItem(found, 0xFFFF)).c_str());
  return 0;
}

// True when a thread of the dialog's process runs at THREAD_PRIORITY_HIGHEST (the run's worker).
bool hasHighestPriorityThread(HWND dialog) {
  DWORD process = 0;
  ::GetWindowThreadProcessId(dialog, &process);
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more && !found;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process) continue;
    if (const HANDLE thread =
            ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID)) {
      found = ::GetThreadPriority(thread) == THREAD_PRIORITY_HIGHEST;
      ::CloseHandle(thread);
    }
  }
  ::CloseHandle(snapshot);
  return found;
}

int watch(HWND dialog, double seconds) {
  std::printf("watching\n");
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  BarReading init{0, 0};
  BarReading prog{0, 0};
  bool started = false;
  bool highest = false;
  while (std::chrono::steady_clock::now() < deadline && ::IsWindow(dialog)) {
    if (!::IsWindowEnabled(::GetDlgItem(dialog, kFlashTiedostoId))) started = true;
    if (started && !highest) highest = hasHighestPriorityThread(dialog);
    for (auto [id, reading] : {std::pair{kInitBarId, &init}, std::pair{kProgBarId, &prog}}) {
      const BarReading now = readBar(dialog, id);
      if (now.position > reading->position) reading->position = now.position;
      reading->maximum = now.maximum;
    }
    if (findBox(dialog, "") != nullptr) {
      std::printf("started %d highest %d init %ld/%ld prog %ld/%ld\n", started, highest,
                  init.position, init.maximum, prog.position, prog.maximum);
      return box(dialog, "");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("started %d highest %d init %ld/%ld prog %ld/%ld\nno box\n", started, highest,
              init.position, init.maximum, prog.position, prog.maximum);
  return 1;
}

int waitProgress(HWND dialog, double percent, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline && ::IsWindow(dialog)) {
    const BarReading prog = readBar(dialog, kProgBarId);
    if (prog.maximum > 100 && prog.position * 100.0 >= percent * prog.maximum) {
      RECT client{};
      ::GetClientRect(dialog, &client);
      ::MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&client), 2);
      std::printf("%ld %ld %ld %ld\n", client.left, client.top, client.right - client.left,
                  client.bottom - client.top);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 1;
}

int owner(HWND dialog) {
  const HWND application = ::GetWindow(dialog, GW_OWNER);
  if (application == nullptr) {
    std::printf("no owner\n");
    return 1;
  }
  std::printf("owner '%s' shown %d dialog-appwindow %d\n", windowText(application).c_str(),
              ::IsWindowVisible(application) != FALSE,
              (::GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0);
  return 0;
}

int postClose(HWND dialog, const std::string& which) {
  const HWND target = which == "application" ? ::GetWindow(dialog, GW_OWNER) : dialog;
  return target != nullptr && ::PostMessageA(target, WM_CLOSE, 0, 0) ? 0 : 1;
}

// While the GUI thread waits for the run to end (the close is refused then), the bar's position
// stays where it was: the run's PBM_SETPOS posts wait in the queue, but a sent PBM_GETPOS is
// answered.
int closeAndSend(HWND dialog) {
  const HWND bar = ::GetDlgItem(dialog, kProgBarId);
  if (!::PostMessageA(dialog, WM_CLOSE, 0, 0)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int answered = 0;
  long first = -1;
  bool frozen = true;
  for (int i = 0; i < 3; ++i) {
    DWORD_PTR position = 0;
    if (::SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 1000, &position) != 0) {
      ++answered;
      if (first < 0) first = static_cast<long>(position);
      frozen = frozen && static_cast<long>(position) == first;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::printf("answered %d of 3 frozen %d\n", answered, answered > 0 && frozen);
  return answered == 3 ? 0 : 1;
}

int point(HWND dialog, const std::string& name) {
  for (const Named& control : kControls) {
    if (name != control.name) continue;
    RECT place{};
    ::GetWindowRect(::GetDlgItem(dialog, control.id), &place);
    std::printf("%ld %ld\n", (place.left + place.right) / 2, (place.top + place.bottom) / 2);
    return 0;
  }
  return 1;
}

// A visible tooltip window of the dialog's process; its text comes by WM_GETTEXT, which the
// system carries across processes.
int tooltip(HWND dialog) {
  const HWND found = findTopLevel(dialog, TOOLTIPS_CLASSA, "");
  if (found == nullptr) {
    std::printf("no tooltip\n");
    return 1;
  }
  char text[256] = {};
  DWORD_PTR length = 0;
  ::SendMessageTimeoutA(found, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                        2000, &length);
  std::printf("tooltip '%s'\n", text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "layout") return layoutTable();
  const HWND dialog = findDialog();
  if (dialog == nullptr) {
    std::printf("no dialog\n");
    return 1;
  }
  if (command == "geometry") return geometry(dialog);
  if (command == "state") return state(dialog);
  if (command == "box" && argc > 2) return box(dialog, argv[2]);
  if (command == "watch" && argc > 2) return watch(dialog, std::atof(argv[2]));
  if (command == "wait-progress" && argc > 3)
    return waitProgress(dialog, std::atof(argv[2]), std::atof(argv[3]));
  if (command == "owner") return owner(dialog);
  if (command == "close" && argc > 2) return postClose(dialog, argv[2]);
  if (command == "close-and-send") return closeAndSend(dialog);
  if (command == "point" && argc > 2) return point(dialog, argv[2]);
  if (command == "tooltip") return tooltip(dialog);
  std::fprintf(stderr,
               "usage: r7k_dialog_probe geometry|layout|state|watch SECS|box CAPTION|"
               "wait-progress PERCENT SECS|owner|close dialog|application|close-and-send|"
               "point CONTROL|tooltip\n");
  return 2;
}
