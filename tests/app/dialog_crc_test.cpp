// The flash dialog built with a damaged firmware container: a start ends in the CRC message and
// starts nothing.
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/application.h"
#include "app/gui_message_boxes.h"
#include "app/message_progress_bar.h"
#include "app/port_combo_box.h"
#include "app/single_flash_dlg.h"
#include "box_answerer.h"
#include "platform/resources.h"

class DialogCrcTest : public QObject {
  Q_OBJECT

 private slots:
  void wrongCrcShowsMessageAndStartsNothing();
};

void DialogCrcTest::wrongCrcShowsMessageAndStartsNothing() {
  QTemporaryDir ports;
  qputenv("R7K_PORTS_DIR", ports.path().toLocal8Bit());
  r7k::app::TGuiMessageBoxes boxes;
  BoxAnswerer answerer;
  r7k::app::TCSingleFlashDlg d(boxes);

  d.portti_id->setCurrentIndex(3);
  d.Flash_tiedosto->click();

  QCOMPARE(answerer.texts(), QStringList{"ERROR: Wrong CRC !! Check file!"});
  QCOMPARE(answerer.boxes().first().caption, QStringLiteral("Software update"));
  QCOMPARE(answerer.boxes().first().icon, QMessageBox::NoIcon);
  QVERIFY(d.worker == nullptr);
  QVERIFY(d.Flash_tiedosto->isEnabled());
  QVERIFY(d.peruuta->isEnabled());
  QCOMPARE(d.init_bar->maximum(), 100);  // the job was not set up
  QVERIFY(d.job.payload == nullptr);
  // The copy stays until the next load.
  QCOMPARE(d.imageSize, static_cast<std::uint32_t>(r7k::platform::FindResource("FLASHFILE")->size()));
  QVERIFY(d.imageCopy != nullptr);
}

int main(int argc, char** argv) {
  r7k::app::TFlashApplication application(argc, argv);
  DialogCrcTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialog_crc_test.moc"
