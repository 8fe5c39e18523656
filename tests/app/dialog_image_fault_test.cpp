// The flash dialog built with a damaged firmware container, or with none: a start ends in the
// image's message and starts nothing. The same tests build into one program per resource table;
// R7K_EXPECTED_IMAGE_TEXT is the message of the program's damage.
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/application.h"
#include "app/gui_message_boxes.h"
#include "app/message_progress_bar.h"
#include "app/port_combo_box.h"
#include "app/single_flash_dlg.h"
#include "box_answerer.h"
#include "platform/resources.h"
#include "platform/testing/temp_ports_folder.h"

#ifndef R7K_EXPECTED_IMAGE_TEXT
#define R7K_EXPECTED_IMAGE_TEXT "ERROR: Wrong CRC !! Check file!"
#endif

class DialogImageFaultTest : public QObject {
  Q_OBJECT

 private slots:
  void imageFaultShowsMessageAndStartsNothing();
};

void DialogImageFaultTest::imageFaultShowsMessageAndStartsNothing() {
  const r7k::platform::TempPortsFolder ports;
  r7k::app::TGuiMessageBoxes boxes;
  BoxAnswerer answerer;
  r7k::app::TCSingleFlashDlg d(boxes);

  d.portti_id->setCurrentIndex(3);
  d.Flash_tiedosto->click();

  const auto resource = r7k::platform::FindResource("FLASHFILE");
  const BoxAnswerer::Box box = answerer.boxes().value(0);
  QCOMPARE(answerer.boxes().size(), 1);
  if (resource) {
    QCOMPARE(box.text, QStringLiteral(R7K_EXPECTED_IMAGE_TEXT));
    QCOMPARE(box.caption, QStringLiteral("Software update"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    // The copy stays until the next load.
    QCOMPARE(d.imageSize, static_cast<std::uint32_t>(resource->size()));
    QVERIFY(d.imageCopy != nullptr);
  } else {
    QCOMPARE(box.caption, QStringLiteral("GetLastError"));
    QCOMPARE(box.text, QStringLiteral("The specified resource name cannot be found in the image file."));
    QCOMPARE(box.icon, QMessageBox::Information);
    QVERIFY(d.imageCopy == nullptr);
  }
  QCOMPARE(box.buttons, QStringList{"OK"});
  QVERIFY(d.worker == nullptr);
  QVERIFY(d.Flash_tiedosto->isEnabled());
  QVERIFY(d.peruuta->isEnabled());
  QCOMPARE(d.init_bar->maximum(), 100);  // the job was not set up
  QVERIFY(d.job.payload == nullptr);
}

int main(int argc, char** argv) {
  r7k::app::TFlashApplication application(argc, argv);
  DialogImageFaultTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialog_image_fault_test.moc"
