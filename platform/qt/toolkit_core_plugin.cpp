// The toolkit's part on Qt Core alone for the command programs: the display
// probe. A module that they carry inside them and load only for a box to be
// shown, without the windowing libraries.
#include "platform/qt/display_probe.h"

#include <QtGlobal>
#include "platform/process/toolkit_abi.h"

extern "C" Q_DECL_EXPORT int alarm_display_usable()
{
    return platform::displayUsable() ? 1 : 0;
}
