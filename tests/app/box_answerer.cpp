/*
 * Plays the user for modal message boxes in tests. A 5 ms timer looks for the active QMessageBox,
 * records it as a Box, passes it to the inspect callback and clicks one of its buttons. While hold
 * is on, boxes are left up and are not recorded. Boxes accumulate in boxes_, and texts() lists
 * their texts in order.
 */
#include "box_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace {

QString buttonName(const QMessageBox& box, const QAbstractButton* button) {
  // Yes, No and Ok get fixed names whatever their label says, and other buttons go by their text.
  // The const_cast is there because standardButton takes a non-const pointer.
  switch (box.standardButton(const_cast<QAbstractButton*>(button))) {
    case QMessageBox::Yes: return QStringLiteral("Yes");
    case QMessageBox::No: return QStringLiteral("No");
    case QMessageBox::Ok: return QStringLiteral("OK");
    default: return button->text();
  }
}

}  // namespace

BoxAnswerer::BoxAnswerer() {
  timer_.setInterval(5);
  connect(&timer_, &QTimer::timeout, this, [this] { answerActiveBox(); });
  timer_.start();
}

void BoxAnswerer::answerNext(QMessageBox::StandardButton button) { script_.push_back(button); }

void BoxAnswerer::onBox(std::function<void(const Box&)> inspect) { inspect_ = std::move(inspect); }

void BoxAnswerer::hold(bool held) { held_ = held; }

QStringList BoxAnswerer::texts() const {
  QStringList out;
  for (const Box& box : boxes_) out << box.text;
  return out;
}

void BoxAnswerer::answerActiveBox() {
  if (held_) return;
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  // A box that is not visible is skipped without being recorded.
  if (box == nullptr || !box->isVisible()) return;
  Box seen{box->windowTitle(), box->text(), box->icon(), {}, {}, 
           box->windowFlags().testFlag(Qt::WindowStaysOnTopHint)};
  for (QAbstractButton* button : box->buttons()) seen.buttons << buttonName(*box, button);
  if (box->defaultButton() != nullptr) seen.defaultButton = buttonName(*box, box->defaultButton());
  boxes_.append(seen);
  if (inspect_) inspect_(seen);

  QAbstractButton* press = box->defaultButton();
  // The front of the script is used up only by a box that has that button. With [Yes] scripted, an
  // OK-only box gets its default and Yes waits for a later box.
  if (!script_.empty() && box->button(script_.front()) != nullptr) {
    press = box->button(script_.front());
    script_.pop_front();
  }
  if (press == nullptr) press = box->buttons().value(0);
  press->click();
}
