/*
 * Starts the dialog program: it answers the info options, builds the Qt application, the box layer
 * and the flash dialog, then runs the event loop. Exceptions are caught at three levels: inside
 * event dispatch by notify, around the dialog's lifetime, and around the application object. Each
 * is reported through showExceptionBox.
 */
#include "app/application.h"

#include <QMessageBox>
#include <QPointer>
#include <cstdio>
#include <exception>

#include "app/gui_message_boxes.h"
#include "app/info_options.h"
#include "app/single_flash_dlg.h"

namespace r7k::app {

TFlashApplication::TFlashApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kApplicationTitle));
}

bool TFlashApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    showExceptionBox(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    showExceptionBox(QString());
  }
  // An event whose handler threw is reported as not handled, and the event loop carries on.
  return false;
}

void showExceptionBox(const QString& message) {
  // In the outer catch of runFlashApplication the application object has already gone out of
  // scope, so its exceptions always land here, on stderr.
  if (QApplication::instance() == nullptr) {
    std::fprintf(stderr, "%s: %s\n", kApplicationTitle, message.toLocal8Bit().constData());
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), message,
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

int runFlashApplication(int argc, char** argv) {
  if (answerInfoOption(argc, argv)) return 0;
  try {
    TFlashApplication application(argc, argv);
    try {
      TGuiMessageBoxes boxes;
      // The dialog frees itself when closed; whatever is left is freed here, before the boxes
      // that its last wait may need.
      QPointer<TCSingleFlashDlg> dialog = new TCSingleFlashDlg(boxes);
      CSingleFlashDlg = dialog;
      struct DialogRelease {
        QPointer<TCSingleFlashDlg>& dialog;
        // delete on a null pointer does nothing, so a dialog that already freed itself on close is
        // not freed twice.
        ~DialogRelease() { delete dialog.data(); }
      } release{dialog};
      dialog->show();
      TFlashApplication::exec();
    } catch (const std::exception& error) {
      showExceptionBox(QString::fromLocal8Bit(error.what()));
    } catch (...) {
      showExceptionBox(QString());
    }
  } catch (const std::exception& error) {
    // Reached also when constructing the application object throws; the object no longer exists,
    // so the report goes to stderr.
    showExceptionBox(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    showExceptionBox(QString());
  }
  // Every path, a caught exception included, ends with exit code 0.
  return 0;
}

}  // namespace r7k::app
