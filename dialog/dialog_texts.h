#pragma once
#include "job/flash_image.h"

namespace r7k::dialog {

// The flash dialog's own texts, one copy for the behaviour and every view.

// The application's title: the Qt application's name (its task bar entry on X11), the big label
// and the caption of the plain boxes.
inline constexpr const char* kApplicationTitle = "Software update";

// Boxes of the start of a run and of its end.
inline constexpr const char* kSelectPortText = "You must slect serialport first !!";
using r7k::kWrongCrcText;  // "ERROR: Wrong CRC !! Check file!"
inline constexpr const char* kNotValidFileText = "ERROR: Not a valid file!";
inline constexpr const char* kResultCaption = "Information";
inline constexpr const char* kResourceErrorCaption = "GetLastError";
// The system's text for a missing resource (ERROR_RESOURCE_NAME_NOT_FOUND).
inline constexpr const char* kResourceNotFoundText =
    "The specified resource name cannot be found in the image file.";

// Labels: the name and version lines are these prefixes followed by strings 1 and 17 of the
// string table.
inline constexpr const char* kModemNamePrefix = "Modem name : ";
inline constexpr const char* kVersionPrefix = "Version : ";
inline constexpr const char* kMakerText = "Kavor Modems";
inline constexpr const char* kPortLabelText = "COM &port";  // Alt+P moves to the port list
inline constexpr const char* kInitGroupText = "Initialize";
inline constexpr const char* kProgramGroupText = "Loading program file";

// Controls. Item n of the port list (1 to kHighestPort) is "COM" followed by n.
inline constexpr const char* kNoPortItemText = "Select port";
inline constexpr const char* kPortItemPrefix = "COM";
inline constexpr int kHighestPort = 16;
inline constexpr const char* kFlashButtonText = "Fl&ash";  // Alt+A presses it
inline constexpr const char* kCancelButtonText = "Cancel";

// Hints: the short one (tooltip) before the bar, the long one after it.
inline constexpr const char* kBarHint = "Programming|Progress of programming.";
inline constexpr const char* kPortHint = "Serial port|Select serial port.";
inline constexpr const char* kCancelHint = "Cancel|Cancel flashing.";
inline constexpr const char* kFlashHint = "Flash|Start Flashing.";

}  // namespace r7k::dialog
