// The dialog's behaviour in a program built with a damaged firmware container, or with none: a
// start ends in the image's box and starts nothing. One program per resource table;
// R7K_EXPECTED_IMAGE_TEXT is the box text of the program's damage, R7K_EXPECT_NO_IMAGE marks the
// program built without an image.
#include <gtest/gtest.h>

#include "dialog_harness.h"
#include "platform/resources.h"

#ifndef R7K_EXPECTED_IMAGE_TEXT
#define R7K_EXPECTED_IMAGE_TEXT "ERROR: Wrong CRC !! Check file!"
#endif

namespace r7k::dialog::test {
namespace {

TEST(DialogImageFault, StartShowsTheImagesBoxAndStartsNothing) {
  DialogHarness d;
  d.view.port = 3;
  d.behaviour.portti_idChange();
  const std::size_t start = d.view.log.size();
  d.behaviour.Flash_tiedostoClick();

  const auto resource = platform::FindResource("FLASHFILE");
  ASSERT_EQ(d.boxes.size(), 1u);
#ifndef R7K_EXPECT_NO_IMAGE
  {
    ASSERT_TRUE(resource) << "this program was built with a damaged image";
    EXPECT_EQ(d.boxes[0].text, R7K_EXPECTED_IMAGE_TEXT);
    EXPECT_EQ(d.boxes[0].caption, "Software update");
    EXPECT_EQ(d.boxes[0].style, platform::MB_OK);
    // The copy stays until the next load.
    EXPECT_EQ(d.behaviour.imageSize, static_cast<std::uint32_t>(resource->size()));
    EXPECT_NE(d.behaviour.imageCopy, nullptr);
  }
#else
  {
    ASSERT_FALSE(resource) << "this program was built without an image";
    EXPECT_EQ(d.boxes[0].caption, "GetLastError");
    EXPECT_EQ(d.boxes[0].text, "The specified resource name cannot be found in the image file.");
    EXPECT_EQ(d.boxes[0].style, platform::MB_OK | platform::MB_ICONINFORMATION);
    EXPECT_EQ(d.behaviour.imageCopy, nullptr);
  }
#endif
  // Only the bars were touched: the buttons keep their state and the job was not set up.
  EXPECT_EQ(std::vector<std::string>(d.view.log.begin() + static_cast<std::ptrdiff_t>(start),
                                     d.view.log.end() - 1),
            (std::vector<std::string>{"position init_bar 0", "position prog_bar 0"}));
  EXPECT_EQ(d.behaviour.worker, nullptr);
  EXPECT_TRUE(d.behaviour.enabled(Control::Flash_tiedosto));
  EXPECT_TRUE(d.behaviour.enabled(Control::peruuta));
  EXPECT_EQ(d.behaviour.job.payload, nullptr);
  EXPECT_EQ(d.behaviour.state(), DialogState::Idle);
}

}  // namespace
}  // namespace r7k::dialog::test
