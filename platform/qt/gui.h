#pragma once

#include "platform/boxes/message_box.h"
#include "platform/services/services.h"

#include <QString>

// The windowing layer. Only what shows a window links this part, so that the
// command programs start without loading the toolkit's GUI libraries.
namespace platform {

// prepareProcess() and a window application object.
void startGuiProgram(int &argc, char **argv, const QString &name);

// The system's services for a program with a window of its own: boxes shown
// in-process with Qt (showQtBox), once Qt's display probe says a display that
// is set can be reached.
SystemServices guiServices();

// Creates the window application object if there is none yet (the command
// programs run without any until a box comes on screen).
void ensureGuiApplication(int *argc, char **argv);

// Shows one modal box on screen with Qt, in this process, and returns the
// button pressed. The setup tool takes it for its boxes (startGuiProgram), the
// box piece for the command programs'.
int showQtBox(const BoxRequest &request);

} // namespace platform
