/*
 * Passes an empty box function together with the display probe.
 */
#include "platform/qt/toolkit.h"

#include "platform/qt/display_probe.h"

namespace platform {

SystemServices toolkitServices()
{
    return SystemServices({}, displayUsable);
}

} // namespace platform
