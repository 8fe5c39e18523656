/*
 * Shows the dialog box server's boxes as Qt message boxes. The server is built with the static
 * show function as its painter and a wake-up callback that posts a private event to this object;
 * that event, delivered on the GUI thread, makes the server serve its queued requests. show turns
 * the style word's bits into an icon and buttons and maps the clicked button back to an ID answer.
 */
#include "app/gui_message_boxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace r7k::app {
namespace {

// Posted to the box layer when another thread has queued a request.
constexpr auto kBoxRequestEvent = static_cast<QEvent::Type>(QEvent::User + 2);

// The low four bits of a style word pick the button set, the next four the icon.
constexpr std::uint32_t kButtonsMask = 0x000F;
constexpr std::uint32_t kIconMask = 0x00F0;
constexpr std::uint32_t kIconHand = 0x0010;      // MB_ICONHAND: a stop sign
constexpr std::uint32_t kIconQuestion = 0x0020;  // MB_ICONQUESTION

QMessageBox::Icon iconFor(std::uint32_t style) {
  // Example: style 0x0014 masks to 0x0010 and gets the stop icon; only the icon bits decide here.
  switch (style & kIconMask) {
    case kIconHand: return QMessageBox::Critical;
    case kIconQuestion: return QMessageBox::Question;
    case platform::MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case platform::MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

bool isYesNo(std::uint32_t style) { return (style & kButtonsMask) == platform::MB_YESNO; }

// Texts use CR LF between lines; a label wants LF alone.
QString displayText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  // Example: "Port busy\r\nTry again" becomes two lines joined by a single LF; a lone CR is left
  // as it is.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

}  // namespace

TGuiMessageBoxes::TGuiMessageBoxes(QObject* parent)
    : QObject(parent), server_(&TGuiMessageBoxes::show, [this] {
        // postEvent may be called from any thread; the event is delivered on the thread this
        // object lives on, the GUI thread that built it.
        QCoreApplication::postEvent(this, new QEvent(kBoxRequestEvent));
      }) {}

void TGuiMessageBoxes::waitForThread(platform::Thread& thread) { server_.waitForThread(thread); }

bool TGuiMessageBoxes::event(QEvent* event) {
  if (event->type() == kBoxRequestEvent) {
    server_.servePending();
    return true;
  }
  return QObject::event(event);
}

int TGuiMessageBoxes::show(platform::WindowHandle owner, const std::string& text,
                           const std::string& caption, std::uint32_t style) {
  // The box takes the owner as parent when the handle's object is a QWidget, such as the dialog or
  // a bar; otherwise the cast yields null and the box has no parent.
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
    // MB_DEFBUTTON2 makes No the default; without it Yes is.
    box.setDefaultButton((style & platform::MB_DEFBUTTON2) ? no : yes);
  } else {
    // Every other button set is shown as a single OK: the program asks no other kind.
    box.setDefaultButton(box.addButton(QMessageBox::Ok));
  }
  if (style & platform::MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  // The null test keeps an absent Yes or No button (null in the OK case) from matching a box that
  // ended without a click.
  if (clicked != nullptr && clicked == yes) return platform::IDYES;
  if (clicked != nullptr && clicked == no) return platform::IDNO;
  if (clicked != nullptr) return platform::IDOK;
  // A box that ended without a click answers what the server gives as the default for that style.
  return dialog::BoxServer::defaultAnswer(style);
}

}  // namespace r7k::app
