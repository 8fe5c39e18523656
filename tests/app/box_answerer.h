#pragma once
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

// Answers the modal message boxes of the program as a user would: every box that comes up is
// recorded and one of its buttons is clicked. It watches with a short timer, which also runs inside
// a box's own event loop, so boxes shown while the GUI thread waits for a worker are answered too.
class BoxAnswerer : public QObject {
 public:
  struct Box {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;      // "Yes", "No", "OK"
    QString defaultButton;
    bool topmost;
  };

  BoxAnswerer();

  // The button to press for the next box that has it; boxes with nothing scripted get their default
  // button.
  void answerNext(QMessageBox::StandardButton button);
  // Called with each box while it is still up, before it is answered.
  void onBox(std::function<void(const Box&)> inspect);
  // While held, boxes stay up unanswered.
  void hold(bool held);

  const QList<Box>& boxes() const { return boxes_; }
  QStringList texts() const;

 private:
  void answerActiveBox();

  QTimer timer_;
  std::deque<QMessageBox::StandardButton> script_;
  std::function<void(const Box&)> inspect_;
  bool held_ = false;
  QList<Box> boxes_;
};
