#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "dialog/dialog_texts.h"

// The flash dialog's layout, one copy for every view: the client size, each control's kind,
// parent, design rectangle, font, text, hint, whether it grows to its text and its place in the
// tab order. Plain data: a view turns it into its toolkit's windows.
namespace r7k::dialog::layout {

// Pixels at 96 dots per inch, relative to the parent's client area.
struct Rect {
  int left, top, width, height;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  int width, height;
};

// A face by name and a character height in pixels at 96 dots per inch (8 points = 11, 12 points
// = 16, 18 points = 24). Where a face is missing the view substitutes its closest sans-serif one.
struct Font {
  std::string_view face;
  int pixelHeight;
  bool bold;
  friend constexpr bool operator==(const Font&, const Font&) = default;
};

inline constexpr Font kFormFont{"MS Sans Serif", 11, false};
inline constexpr Font kLineFont{"MS Sans Serif", 16, false};           // name and version lines
inline constexpr Font kTitleFont{"Microsoft Sans Serif", 24, true};    // the big title
inline constexpr Font kNoticeFont{"Microsoft Sans Serif", 16, false};  // the maker's line
inline constexpr std::array<const Font*, 4> kFonts{&kFormFont, &kLineFont, &kTitleFont,
                                                   &kNoticeFont};

enum class Kind { label, image, groupBox, progressBar, comboBox, pushButton };

struct ControlLayout {
  std::string_view name;  // the form's member of the control
  Kind kind;
  Rect design;
  std::string_view parent = {};   // empty: the dialog; else the group box that frames the control
  const Font* font = &kFormFont;  // the form's font unless the control has its own
  const char* text = "";          // fixed, or the start of a text the string table completes
  int stringId = 0;               // not 0: the text goes on with this string of the string table
  const char* hint = nullptr;     // short hint, bar, long hint; nullptr: none
  bool growsToText = false;       // an auto-sized label: its text's size, never below its design
  int tabOrder = -1;              // among the windowed controls of one parent; -1: not windowed
};

inline constexpr Size kClientSize{537, 282};

// The height of portti_id's dropped-down list below its selection field, for a toolkit that
// sizes the list with the control.
inline constexpr int kPortDropDownHeight = 240;

// The controls, named as the form's members, in the form's order of declaration.
inline constexpr ControlLayout GroupBox2{.name = "GroupBox2",
                                         .kind = Kind::groupBox,
                                         .design = {0, 184, 529, 41},
                                         .text = kProgramGroupText,
                                         .tabOrder = 3};
inline constexpr ControlLayout prog_bar{.name = "prog_bar",
                                        .kind = Kind::progressBar,
                                        .design = {8, 16, 513, 17},
                                        .parent = "GroupBox2",
                                        .hint = kBarHint,
                                        .tabOrder = 0};
inline constexpr ControlLayout portti_id{.name = "portti_id",
                                         .kind = Kind::comboBox,
                                         .design = {72, 232, 97, 21},
                                         .hint = kPortHint,
                                         .tabOrder = 0};
inline constexpr ControlLayout peruuta{.name = "peruuta",
                                       .kind = Kind::pushButton,
                                       .design = {432, 232, 89, 25},
                                       .text = kCancelButtonText,
                                       .hint = kCancelHint,
                                       .tabOrder = 2};
inline constexpr ControlLayout Flash_tiedosto{.name = "Flash_tiedosto",
                                              .kind = Kind::pushButton,
                                              .design = {328, 232, 89, 25},
                                              .text = kFlashButtonText,
                                              .hint = kFlashHint,
                                              .tabOrder = 1};
inline constexpr ControlLayout Label9{.name = "Label9",
                                      .kind = Kind::label,
                                      .design = {16, 232, 45, 13},
                                      .text = kPortLabelText,
                                      .growsToText = true};
inline constexpr ControlLayout Label1{.name = "Label1",
                                      .kind = Kind::label,
                                      .design = {8, 80, 109, 20},
                                      .font = &kLineFont,
                                      .text = kModemNamePrefix,
                                      .stringId = 1,
                                      .growsToText = true};
inline constexpr ControlLayout GroupBox1{.name = "GroupBox1",
                                         .kind = Kind::groupBox,
                                         .design = {0, 144, 529, 41},
                                         .text = kInitGroupText,
                                         .tabOrder = 4};
inline constexpr ControlLayout init_bar{.name = "init_bar",
                                        .kind = Kind::progressBar,
                                        .design = {8, 16, 513, 17},
                                        .parent = "GroupBox1",
                                        .hint = kBarHint,
                                        .tabOrder = 0};
inline constexpr ControlLayout Label2{.name = "Label2",
                                      .kind = Kind::label,
                                      .design = {8, 112, 66, 20},
                                      .font = &kLineFont,
                                      .text = kVersionPrefix,
                                      .stringId = 17,
                                      .growsToText = true};
inline constexpr ControlLayout Label3{.name = "Label3",
                                      .kind = Kind::label,
                                      .design = {168, 8, 190, 29},
                                      .font = &kTitleFont,
                                      .text = kApplicationTitle,
                                      .growsToText = true};
// Sized to the dialog's 32 x 32 icon, which it shows.
inline constexpr ControlLayout Image1{
    .name = "Image1", .kind = Kind::image, .design = {128, 8, 32, 32}};
inline constexpr ControlLayout Label4{.name = "Label4",
                                      .kind = Kind::label,
                                      .design = {128, 48, 161, 20},
                                      .font = &kNoticeFont,
                                      .text = kMakerText,
                                      .growsToText = true};

inline constexpr std::array<const ControlLayout*, 13> kControls{
    &GroupBox2, &prog_bar, &portti_id, &peruuta, &Flash_tiedosto, &Label9, &Label1,
    &GroupBox1, &init_bar, &Label2,    &Label3,  &Image1,         &Label4};

// The control of that name; none for a name that the dialog has not.
constexpr const ControlLayout* find(std::string_view name) {
  for (const ControlLayout* control : kControls)
    if (control->name == name) return control;
  return nullptr;
}

// The control's rectangle on the dialog's client area, for a toolkit that makes a framed control
// a sibling of its frame.
constexpr Rect onDialog(const ControlLayout& control) {
  if (control.parent.empty()) return control.design;
  const Rect frame = find(control.parent)->design;
  return {frame.left + control.design.left, frame.top + control.design.top, control.design.width,
          control.design.height};
}

// The controls that take the focus (the port list and the buttons), in tab order.
constexpr std::array<const ControlLayout*, 3> tabStops() {
  std::array<const ControlLayout*, 3> stops{};
  for (const ControlLayout* control : kControls)
    if (control->kind == Kind::comboBox || control->kind == Kind::pushButton)
      stops.at(static_cast<std::size_t>(control->tabOrder)) = control;
  return stops;
}

}  // namespace r7k::dialog::layout
