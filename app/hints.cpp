/*
 * Splits a hint at its first bar: "A|B|C" gives tooltip "A" and status tip "B|C".
 */
#include "app/hints.h"

#include <QWidget>

namespace r7k::app {

void setHint(QWidget& widget, const QString& hint) {
  const qsizetype bar = hint.indexOf(QLatin1Char('|'));
  widget.setToolTip(bar < 0 ? hint : hint.left(bar));
  widget.setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

}  // namespace r7k::app
