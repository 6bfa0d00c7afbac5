#pragma once

#include "platform/boxes/message_box.h"

#include <QString>

// The windowing layer. Only what shows a window links this part, so that the
// command programs start without loading the toolkit's GUI libraries.
namespace platform {

// prepareProcess(), a window application object, and boxes shown in-process.
void startGuiProgram(int &argc, char **argv, const QString &name);

// Creates the window application object if there is none yet (the command
// programs run without any until a box comes on screen).
void ensureGuiApplication(int *argc, char **argv);

// Shows one modal box on screen with Qt, in this process, and returns the
// button pressed. The setup tool takes it for its boxes (startGuiProgram), the
// box piece for the command programs'.
int showQtBox(const BoxRequest &request);

} // namespace platform
