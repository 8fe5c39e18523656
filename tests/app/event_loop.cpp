/*
 * Runs the Qt event loop; a single-shot timer exits it with code 1 once limitMs passes.
 */
#include "event_loop.h"

#include <QCoreApplication>
#include <QTimer>

int runApplicationLoop(int limitMs) {
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  limit.start(limitMs);
  return QCoreApplication::exec();
}
