#pragma once
#include <QString>

class QWidget;

namespace r7k::app {

// A hint holds a short hint before the vertical bar and a long hint after it ("Cancel|Cancel
// flashing."). The short one becomes the tooltip, the long one the status tip; a hint without a
// bar is used for both.
void setHint(QWidget& widget, const QString& hint);

}  // namespace r7k::app
