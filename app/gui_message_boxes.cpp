#include "app/gui_message_boxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace r7k::app {
namespace {

// Posted to the box layer when another thread has queued a request.
constexpr auto kBoxRequestEvent = static_cast<QEvent::Type>(QEvent::User + 2);

constexpr std::uint32_t kButtonsMask = 0x000F;
constexpr std::uint32_t kIconMask = 0x00F0;
constexpr std::uint32_t kIconHand = 0x0010;      // MB_ICONHAND: a stop sign
constexpr std::uint32_t kIconQuestion = 0x0020;  // MB_ICONQUESTION

QMessageBox::Icon iconFor(std::uint32_t style) {
  switch (style & kIconMask) {
    case kIconHand: return QMessageBox::Critical;
    case kIconQuestion: return QMessageBox::Question;
    case platform::MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case platform::MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

bool isYesNo(std::uint32_t style) { return (style & kButtonsMask) == platform::MB_YESNO; }

// The answer of a box that was closed without a button (or never shown).
int defaultAnswer(std::uint32_t style) {
  if (!isYesNo(style)) return platform::IDOK;
  return (style & platform::MB_DEFBUTTON2) ? platform::IDNO : platform::IDYES;
}

// Texts use CR LF between lines; a label wants LF alone.
QString displayText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

}  // namespace

TGuiMessageBoxes::TGuiMessageBoxes(QObject* parent) : QObject(parent) {
  installed_.emplace([this](platform::WindowHandle owner, const std::string& text,
                            const std::string& caption, std::uint32_t style) {
    return ask(owner, text, caption, style);
  });
}

TGuiMessageBoxes::~TGuiMessageBoxes() {
  installed_.reset();
  // Nobody will show what is still queued: release the askers with the default answers.
  std::lock_guard lock(mutex_);
  closing_ = true;
  for (Request* request : pending_) request->answer = defaultAnswer(request->style);
  pending_.clear();
  changed_.notify_all();
}

int TGuiMessageBoxes::ask(platform::WindowHandle owner, const std::string& text,
                          const std::string& caption, std::uint32_t style) {
  if (QThread::currentThread() == thread()) return show(owner, text, caption, style);

  Request request{owner, text, caption, style, std::nullopt};
  std::unique_lock lock(mutex_);
  if (closing_) return defaultAnswer(style);
  pending_.push_back(&request);
  changed_.notify_all();  // a GUI thread waiting for a worker takes it from here
  QCoreApplication::postEvent(this, new QEvent(kBoxRequestEvent));  // ... otherwise from here
  changed_.wait(lock, [&] { return request.answer.has_value(); });
  return *request.answer;
}

void TGuiMessageBoxes::waitForThread(QThread& thread) {
  if (!thread.isRunning() && !thread.isFinished()) return;
  bool ended = false;
  const auto connection = QObject::connect(
      &thread, &QThread::finished, this,
      [this, &ended] {
        std::lock_guard lock(mutex_);
        ended = true;
        changed_.notify_all();
      },
      Qt::DirectConnection);
  if (thread.isFinished()) {
    std::lock_guard lock(mutex_);
    ended = true;
  }
  for (;;) {
    Request* request = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ended || !pending_.empty(); });
      if (pending_.empty()) break;
      request = pending_.front();
      pending_.pop_front();
    }
    answer(*request, show(request->owner, request->text, request->caption, request->style));
  }
  QObject::disconnect(connection);
  thread.wait();
}

bool TGuiMessageBoxes::event(QEvent* event) {
  if (event->type() == kBoxRequestEvent) {
    showPendingRequests();
    return true;
  }
  return QObject::event(event);
}

TGuiMessageBoxes::Request* TGuiMessageBoxes::takeRequest() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return nullptr;
  Request* request = pending_.front();
  pending_.pop_front();
  return request;
}

void TGuiMessageBoxes::answer(Request& request, int button) {
  std::lock_guard lock(mutex_);
  request.answer = button;
  changed_.notify_all();
}

void TGuiMessageBoxes::showPendingRequests() {
  while (Request* request = takeRequest())
    answer(*request, show(request->owner, request->text, request->caption, request->style));
}

int TGuiMessageBoxes::show(platform::WindowHandle owner, const std::string& text,
                           const std::string& caption, std::uint32_t style) {
  QMessageBox box(dynamic_cast<QWidget*>(owner));
  box.setWindowTitle(QString::fromStdString(caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(displayText(text));
  box.setIcon(iconFor(style));
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  if (isYesNo(style)) {
    yes = box.addButton(QMessageBox::Yes);
    no = box.addButton(QMessageBox::No);
    box.setDefaultButton((style & platform::MB_DEFBUTTON2) ? no : yes);
  } else {
    // Every other button set is shown as a single OK: the program asks no other kind.
    box.setDefaultButton(box.addButton(QMessageBox::Ok));
  }
  if (style & platform::MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  if (clicked != nullptr && clicked == yes) return platform::IDYES;
  if (clicked != nullptr && clicked == no) return platform::IDNO;
  if (clicked != nullptr) return platform::IDOK;
  return defaultAnswer(style);
}

}  // namespace r7k::app
