#include "platform/qt/toolkit.h"

#include "platform/qt/display_probe.h"
#include "platform/boxes/display.h"

namespace platform {

void useLinkedDisplayProbe()
{
    setDisplayProbe(displayUsable);
}

} // namespace platform
