// The dialog's layout table against the design's own numbers, written out here by hand: both
// views build their controls from the table and their tests compare with it, so a wrong entry
// would pass there unnoticed.
#include "dialog/dialog_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace r7k::dialog::layout {
namespace {

TEST(DialogLayout, HoldsTheDesignNumbers) {
  EXPECT_EQ(kClientSize.width, 537);
  EXPECT_EQ(kClientSize.height, 282);
  const struct {
    const ControlLayout& control;
    Rect design;
    std::string_view parent;
    int tabOrder;
  } cases[] = {
      {Label9, {16, 232, 45, 13}, "", -1},          {Label3, {168, 8, 190, 29}, "", -1},
      {Image1, {128, 8, 32, 32}, "", -1},           {GroupBox2, {0, 184, 529, 41}, "", 3},
      {prog_bar, {8, 16, 513, 17}, "GroupBox2", 0}, {portti_id, {72, 232, 97, 21}, "", 0},
      {peruuta, {432, 232, 89, 25}, "", 2},         {Flash_tiedosto, {328, 232, 89, 25}, "", 1},
      {init_bar, {8, 16, 513, 17}, "GroupBox1", 0},
  };
  for (const auto& [control, design, parent, tabOrder] : cases) {
    SCOPED_TRACE(control.name);
    EXPECT_EQ(control.design, design);
    EXPECT_EQ(control.parent, parent);
    EXPECT_EQ(control.tabOrder, tabOrder);
  }
}

TEST(DialogLayout, FontsAreTheDesignFaces) {
  EXPECT_EQ(kFormFont, (Font{"MS Sans Serif", 11, false}));     // 8 points
  EXPECT_EQ(*Label1.font, (Font{"MS Sans Serif", 16, false}));  // 12 points
  EXPECT_EQ(*Label2.font, (Font{"MS Sans Serif", 16, false}));
  EXPECT_EQ(*Label3.font, (Font{"Microsoft Sans Serif", 24, true}));  // 18 points, bold
  EXPECT_EQ(*Label4.font, (Font{"Microsoft Sans Serif", 16, false}));
  EXPECT_EQ(*Label9.font, kFormFont);
  // A view makes one font per entry of kFonts: every control's font is one of them.
  for (const ControlLayout* control : kControls) {
    bool listed = false;
    for (const Font* font : kFonts) listed = listed || font == control->font;
    EXPECT_TRUE(listed) << control->name;
  }
}

TEST(DialogLayout, TextsAndTheLabelsThatGrowToThem) {
  EXPECT_STREQ(Label9.text, "COM &port");
  EXPECT_STREQ(Label1.text, "Modem name : ");
  EXPECT_EQ(Label1.stringId, 1);
  EXPECT_STREQ(Label2.text, "Version : ");
  EXPECT_EQ(Label2.stringId, 17);
  EXPECT_STREQ(Flash_tiedosto.text, "Fl&ash");
  EXPECT_STREQ(GroupBox1.text, "Initialize");
  EXPECT_STREQ(peruuta.hint, "Cancel|Cancel flashing.");
  std::set<std::string_view> growing;
  for (const ControlLayout* control : kControls)
    if (control->growsToText) growing.insert(control->name);
  EXPECT_EQ(growing,
            (std::set<std::string_view>{"Label1", "Label2", "Label3", "Label4", "Label9"}));
}

TEST(DialogLayout, FramedBarsOnTheDialogAndTheTabStops) {
  EXPECT_EQ(onDialog(prog_bar), (Rect{8, 200, 513, 17}));
  EXPECT_EQ(onDialog(init_bar), (Rect{8, 160, 513, 17}));
  EXPECT_EQ(onDialog(peruuta), peruuta.design);
  EXPECT_EQ(find("Flash_tiedosto"), &Flash_tiedosto);
  EXPECT_EQ(find("Label5"), nullptr);
  constexpr auto stops = tabStops();
  EXPECT_EQ(stops[0], &portti_id);
  EXPECT_EQ(stops[1], &Flash_tiedosto);
  EXPECT_EQ(stops[2], &peruuta);
  std::set<std::string_view> names;
  for (const ControlLayout* control : kControls) names.insert(control->name);
  EXPECT_EQ(names.size(), 13u);  // the form's thirteen controls, each once
}

}  // namespace
}  // namespace r7k::dialog::layout
