// The program's start path, as main() takes it: runFlashApplication initialises the application,
// shows the dialog, runs the loop until the dialog is closed and returns 0. An exception during
// start-up is shown in the exception box (an empty message for one of an unknown kind) and the
// process still returns 0. One case per run of this program, named by its first argument:
//   opens-and-closes      the user closes the dialog at once
//   standard-exception    the string table throws a std::exception while the dialog is made
//   unknown-exception     the same with something that is no std::exception
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/application.h"
#include "app/single_flash_dlg.h"

namespace {

constexpr int kTickMs = 10;
constexpr int kLimitTicks = 2000;  // 20 s: the start path hangs

struct Seen {
  QString applicationName;
  bool dialogShown = false;
  QStringList boxes;  // "caption | text | icon"
  bool timedOut = false;
};
Seen seen;

// Plays the user from the moment the application object exists: answers every box with OK and
// closes the dialog once it is up.
void watchAsTheUser() {
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [ticks = 0]() mutable {
    if (++ticks > kLimitTicks) {
      seen.timedOut = true;
      QCoreApplication::exit(3);
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen.boxes << box->windowTitle() + " | " + box->text() + " | " +
                        QString::number(static_cast<int>(box->icon()));
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
      return;
    }
    if (auto* dialog = r7k::app::CSingleFlashDlg; dialog != nullptr && dialog->isVisible()) {
      seen.applicationName = QApplication::applicationName();
      seen.dialogShown = true;
      dialog->close();
    }
  });
  timer->start(kTickMs);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchAsTheUser)

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

std::string show(const QStringList& boxes) {
  return boxes.isEmpty() ? "no box" : ("boxes: " + boxes.join(" // ")).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kase = argc > 1 ? argv[1] : "";
  if (kase == "unknown-exception") ::setenv("R7K_THROW_UNKNOWN", "1", 1);

  const int code = r7k::app::runFlashApplication(argc, argv);

  check(!seen.timedOut, "the start path ended by itself");
  check(code == 0, "exit code 0, got " + std::to_string(code));
  check(r7k::app::CSingleFlashDlg == nullptr, "no dialog is left");
  const QString critical = QString::number(static_cast<int>(QMessageBox::Critical));
  if (kase == "opens-and-closes") {
    check(seen.dialogShown, "the dialog was shown");
    check(seen.applicationName == QStringLiteral("Software update"),
          "the application's title, got " + seen.applicationName.toStdString());
    check(seen.boxes.isEmpty(), show(seen.boxes));
  } else if (kase == "standard-exception") {
    check(!seen.dialogShown, "no dialog");
    check(seen.boxes == QStringList{"Software update | The string table is damaged. | " + critical},
          show(seen.boxes));
  } else if (kase == "unknown-exception") {
    check(!seen.dialogShown, "no dialog");
    check(seen.boxes == QStringList{"Software update |  | " + critical}, show(seen.boxes));
  } else {
    check(false, "unknown case '" + kase + "'");
  }
  std::printf("%s: %s\n", kase.c_str(), failures == 0 ? "passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
