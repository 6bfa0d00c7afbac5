#pragma once

#include "platform/boxes/message_box.h"

namespace platform {

// Shows a box on the screen and returns the button pressed: through the
// box piece on Unix (screen_box_unix.cpp), MessageBoxW on Windows
// (screen_box_win32.cpp). Where it cannot come on screen, the box becomes its
// line on standard error and counts as answered with its default button.
int showBoxOnScreen(const BoxRequest &request);

} // namespace platform
