// The flash dialog's controls: kinds, positions, texts, fonts, hints and tab order.
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/hints.h"
#include "app/message_progress_bar.h"
#include "app/port_combo_box.h"
#include "app/single_flash_dlg.h"
#include "dialog/dialog_texts.h"

namespace r7k::app {
namespace {

// "MS Sans Serif" where it exists, else the closest sans-serif faces of a Linux desktop. Sizes are
// character heights in pixels at 96 dots per inch (8 points = 11, 12 points = 16, 18 points = 24).
QFont dialogFont(const QString& family, int pixelHeight, bool bold = false) {
  QFont font;
  font.setFamilies({family, QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}

const QString kMsSansSerif = QStringLiteral("MS Sans Serif");
const QString kMicrosoftSansSerif = QStringLiteral("Microsoft Sans Serif");

// A label placed at its design position that sizes itself to its text (never below the design
// size), as an auto-sized label does.
QLabel* autoSizedLabel(QWidget* parent, const QString& text, const QRect& design) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(design);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

void TCSingleFlashDlg::growToText(QLabel* label, const QSize& design) {
  const QSize hint = label->sizeHint();
  label->resize(std::max(hint.width(), design.width()), std::max(hint.height(), design.height()));
}

void TCSingleFlashDlg::buildControls() {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QString());
  setFixedSize(537, 282);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setFont(dialogFont(kMsSansSerif, 11));
  QIcon icon;
  icon.addFile(QStringLiteral(":/r7kflash/r7kflash-32.xpm"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/r7kflash/r7kflash-16.xpm"), QSize(16, 16));
  setWindowIcon(icon);

  GroupBox2 = new QGroupBox(QString::fromLatin1(dialog::kProgramGroupText), this);
  GroupBox2->setGeometry(0, 184, 529, 41);
  prog_bar = new TMessageProgressBar(GroupBox2);
  prog_bar->setGeometry(8, 16, 513, 17);
  setHint(*prog_bar, QString::fromLatin1(dialog::kBarHint));

  portti_id = new TPortComboBox(this);
  portti_id->setGeometry(72, 232, 97, 21);
  setHint(*portti_id, QString::fromLatin1(dialog::kPortHint));
  connect(portti_id, &QComboBox::currentIndexChanged, this,
          [this] { behaviour_.portti_idChange(); });

  // Neither button is a default button: Enter in the port list starts nothing.
  peruuta = new QPushButton(QString::fromLatin1(dialog::kCancelButtonText), this);
  peruuta->setAutoDefault(false);
  peruuta->setGeometry(432, 232, 89, 25);
  setHint(*peruuta, QString::fromLatin1(dialog::kCancelHint));
  connect(peruuta, &QPushButton::clicked, this, [this] { behaviour_.peruutaClick(); });

  Flash_tiedosto = new QPushButton(QString::fromLatin1(dialog::kFlashButtonText), this);
  Flash_tiedosto->setAutoDefault(false);
  Flash_tiedosto->setGeometry(328, 232, 89, 25);
  Flash_tiedosto->setEnabled(false);
  setHint(*Flash_tiedosto, QString::fromLatin1(dialog::kFlashHint));
  connect(Flash_tiedosto, &QPushButton::clicked, this,
          [this] { behaviour_.Flash_tiedostoClick(); });

  Label9 = autoSizedLabel(this, QString::fromLatin1(dialog::kPortLabelText), {16, 232, 45, 13});
  Label9->setBuddy(portti_id);
  growToText(Label9, {45, 13});

  Label1 = autoSizedLabel(this, QString(), {8, 80, 109, 20});
  Label1->setFont(dialogFont(kMsSansSerif, 16));

  GroupBox1 = new QGroupBox(QString::fromLatin1(dialog::kInitGroupText), this);
  GroupBox1->setGeometry(0, 144, 529, 41);
  init_bar = new TMessageProgressBar(GroupBox1);
  init_bar->setGeometry(8, 16, 513, 17);
  setHint(*init_bar, QString::fromLatin1(dialog::kBarHint));

  Label2 = autoSizedLabel(this, QString(), {8, 112, 66, 20});
  Label2->setFont(dialogFont(kMsSansSerif, 16));

  Label3 = autoSizedLabel(this, QString::fromLatin1(dialog::kApplicationTitle), {168, 8, 190, 29});
  Label3->setFont(dialogFont(kMicrosoftSansSerif, 24, true));
  growToText(Label3, {190, 29});

  Image1 = new QLabel(this);
  Image1->setPixmap(icon.pixmap(32, 32));
  Image1->setGeometry(128, 8, 32, 32);

  Label4 = autoSizedLabel(this, QString::fromLatin1(dialog::kMakerText), {128, 48, 161, 20});
  Label4->setFont(dialogFont(kMicrosoftSansSerif, 16));
  growToText(Label4, {161, 20});

  setTabOrder(portti_id, Flash_tiedosto);
  setTabOrder(Flash_tiedosto, peruuta);
  portti_id->setFocus();
  for (QWidget* control : findChildren<QWidget*>()) control->installEventFilter(this);
}

}  // namespace r7k::app
