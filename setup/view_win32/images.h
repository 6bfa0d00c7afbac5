#pragma once

#include <windows.h>

// The window's icon and the hand cursor on Win32, drawn in code as the Qt view
// draws them, so that the program carries no image files.
namespace tessaly {

// The dark green warning beacon, 48 x 48, on a transparent background.
HICON makeBeaconIcon();
// The two-colour hand of hand_cursor.h, hot spot at the finger's tip.
HCURSOR makeHandCursor();

} // namespace tessaly
