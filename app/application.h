#pragma once
#include <QApplication>
#include <QString>

#include "dialog/dialog_texts.h"

namespace r7k::app {

// The application's title: its task bar entry and the caption of its plain message boxes.
using dialog::kApplicationTitle;

// The application object. An exception that escapes an event handler is shown in the standard
// exception box and the event loop goes on.
class TFlashApplication : public QApplication {
 public:
  TFlashApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

// The standard exception box: the exception's message, the application title as caption, a stop
// icon and OK. Without an application object it goes to stderr.
void showExceptionBox(const QString& message);

// Start-up: --help and --version are answered on stdout before anything of Qt starts; otherwise
// initialise the application with its title, create the flash dialog as the main window
// and run the message loop until the dialog is closed. An exception that escapes is shown in the
// exception box (one of an unknown kind with an empty message). Returns the process's exit code, 0.
int runFlashApplication(int argc, char** argv);

}  // namespace r7k::app
