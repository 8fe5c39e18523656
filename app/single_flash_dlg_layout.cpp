// The flash dialog's controls, built from the dialog's layout table: kinds, positions, texts,
// fonts, hints and tab order.
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/hints.h"
#include "app/message_progress_bar.h"
#include "app/port_combo_box.h"
#include "app/single_flash_dlg.h"
#include "dialog/dialog_layout.h"
#include "platform/resources.h"

namespace r7k::app {

namespace layout = dialog::layout;

namespace {

// The table's face where it exists, else the closest sans-serif faces of a Linux desktop.
QFont dialogFont(const layout::Font& font) {
  QFont qtFont;
  qtFont.setFamilies({QString::fromLatin1(font.face.data(), font.face.size()),
                      QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
  qtFont.setStyleHint(QFont::SansSerif);
  qtFont.setPixelSize(font.pixelHeight);
  qtFont.setBold(font.bold);
  return qtFont;
}

QRect designRect(const layout::ControlLayout& control) {
  const layout::Rect& r = control.design;
  return {r.left, r.top, r.width, r.height};
}

// Names the control as the form's member (the table's entry is found again by it) and places it
// at its design rectangle, with its own font (the others inherit the form's) and its hint.
template <typename Widget>
Widget* placed(Widget* widget, const layout::ControlLayout& control) {
  widget->setObjectName(QString::fromLatin1(control.name.data(), control.name.size()));
  widget->setGeometry(designRect(control));
  if (*control.font != layout::kFormFont) widget->setFont(dialogFont(*control.font));
  if (control.hint != nullptr) setHint(*widget, QString::fromLatin1(control.hint));
  return widget;
}

QString textOf(const layout::ControlLayout& control) { return QString::fromLatin1(control.text); }

// A label at its design position that sizes itself to its text (never below the design size),
// as an auto-sized label does.
QLabel* autoSizedLabel(QWidget* parent, const layout::ControlLayout& control) {
  auto* label =
      placed(new QLabel(control.stringId == 0 ? textOf(control) : QString(), parent), control);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

QWidget* TCSingleFlashDlg::control(std::string_view name) const {
  return findChild<QWidget*>(QString::fromLatin1(name.data(), name.size()),
                             Qt::FindDirectChildrenOnly);
}

void TCSingleFlashDlg::fillFromStringTable(QLabel* label) {
  const layout::ControlLayout& entry = *layout::find(label->objectName().toStdString());
  label->setText(textOf(entry) + QString::fromStdString(platform::LoadString(entry.stringId)));
  growToText(label);
}

void TCSingleFlashDlg::growToText(QLabel* label) {
  const layout::Rect& design = layout::find(label->objectName().toStdString())->design;
  const QSize hint = label->sizeHint();
  label->resize(std::max(hint.width(), design.width), std::max(hint.height(), design.height));
}

void TCSingleFlashDlg::buildControls() {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QString());
  setFixedSize(layout::kClientSize.width, layout::kClientSize.height);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setFont(dialogFont(layout::kFormFont));
  QIcon icon;
  icon.addFile(QStringLiteral(":/r7kflash/r7kflash-32.xpm"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/r7kflash/r7kflash-16.xpm"), QSize(16, 16));
  setWindowIcon(icon);

  GroupBox2 = placed(new QGroupBox(textOf(layout::GroupBox2), this), layout::GroupBox2);
  prog_bar = placed(new TMessageProgressBar(GroupBox2), layout::prog_bar);

  portti_id = placed(new TPortComboBox(this), layout::portti_id);
  connect(portti_id, &QComboBox::currentIndexChanged, this,
          [this] { behaviour_.portti_idChange(); });

  // Neither button is a default button: Enter in the port list starts nothing.
  peruuta = placed(new QPushButton(textOf(layout::peruuta), this), layout::peruuta);
  peruuta->setAutoDefault(false);
  connect(peruuta, &QPushButton::clicked, this, [this] { behaviour_.peruutaClick(); });

  Flash_tiedosto =
      placed(new QPushButton(textOf(layout::Flash_tiedosto), this), layout::Flash_tiedosto);
  Flash_tiedosto->setAutoDefault(false);
  Flash_tiedosto->setEnabled(false);
  connect(Flash_tiedosto, &QPushButton::clicked, this,
          [this] { behaviour_.Flash_tiedostoClick(); });

  Label9 = autoSizedLabel(this, layout::Label9);
  Label9->setBuddy(portti_id);
  Label1 = autoSizedLabel(this, layout::Label1);

  GroupBox1 = placed(new QGroupBox(textOf(layout::GroupBox1), this), layout::GroupBox1);
  init_bar = placed(new TMessageProgressBar(GroupBox1), layout::init_bar);

  Label2 = autoSizedLabel(this, layout::Label2);
  Label3 = autoSizedLabel(this, layout::Label3);

  Image1 = placed(new QLabel(this), layout::Image1);
  Image1->setPixmap(icon.pixmap(layout::Image1.design.width, layout::Image1.design.height));

  Label4 = autoSizedLabel(this, layout::Label4);

  for (QLabel* label : {Label9, Label3, Label4}) growToText(label);

  constexpr auto stops = layout::tabStops();
  for (std::size_t i = 1; i < stops.size(); ++i)
    setTabOrder(control(stops[i - 1]->name), control(stops[i]->name));
  control(stops.front()->name)->setFocus();
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

}  // namespace r7k::app
