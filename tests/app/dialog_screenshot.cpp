// Takes a picture of the flash dialog in the middle of a run: the real dialog flashes the small
// embedded image into the modem simulator on COM1 (its programming slowed down so the bars can be
// caught half way), and the dialog's widgets are grabbed into a PNG file.
//
// usage: r7k_dialog_screenshot OUTPUT.png
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/application.h"
#include "app/gui_message_boxes.h"
#include "app/message_progress_bar.h"
#include "app/port_combo_box.h"
#include "app/single_flash_dlg.h"
#include "box_answerer.h"
#include "modem_fixture.h"
#include "platform/state_folder.h"

namespace {

// Runs the event loop until `done` holds or `limitMs` have passed.
bool processUntil(const std::function<bool()>& done, int limitMs) {
  const QDeadlineTimer deadline(limitMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

int fail(const char* what) {
  std::fprintf(stderr, "r7k_dialog_screenshot: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  r7k::app::TFlashApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  const r7k::platform::TempPortsFolder ports;
  // The picture's run is no run of the user's: its line goes to a folder of its own.
  QTemporaryDir state;
  const r7k::platform::ScopedStateFolder stateFolder(state.path().toStdString());
  r7k::sim::SimulatorOptions options;
  options.programMsPerPacket = 60;
  auto modem = startModem(1, options);

  r7k::app::TGuiMessageBoxes boxes;
  BoxAnswerer answerer;  // OK to the result box at the end
  auto dialog = std::make_unique<r7k::app::TCSingleFlashDlg>(boxes);
  dialog->show();
  dialog->portti_id->setCurrentIndex(1);
  dialog->Flash_tiedosto->click();

  auto* bar = dialog->prog_bar;
  if (!processUntil([&] { return bar->value() * 2 >= bar->maximum() && bar->maximum() > 100; },
                    30000))
    return fail("the run did not reach half way");
  if (!dialog->grab().save(QString::fromLocal8Bit(argv[1]), "PNG"))
    return fail("cannot write the picture");
  if (!processUntil([&] { return dialog->worker == nullptr; }, 30000))
    return fail("the run did not end");
  std::printf("%s: %s\n", argv[1], qPrintable(answerer.texts().value(0)));
  return 0;
}
