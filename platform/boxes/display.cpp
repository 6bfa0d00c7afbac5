/*
 * Tells whether a display can be used and remembers the answer; a probe set by the program
 * decides, otherwise one looked up in the toolkit's core part.
 */
#include "platform/boxes/display.h"

#include "platform/process/toolkit_abi.h"
#include "platform/process/toolkit_module.h"

#include <cstdlib>

namespace platform {

namespace {

struct DisplayState
{
    int known = -1; // -1 unknown, 0 none, 1 reachable
    bool (*probe)() = nullptr;
};

DisplayState &state()
{
    static DisplayState s;
    return s;
}

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

bool hasDisplay()
{
    auto &s = state();
    if (s.known < 0) {
        bool usable = isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
        if (usable && s.probe) {
            usable = s.probe();
        } else if (usable) {
            // Looked up only when a display variable is set; a missing symbol counts as no
            // display.
            const auto probe =
                reinterpret_cast<AlarmDisplayUsable>(toolkitSymbol(ToolkitPart::Core, "alarm_display_usable"));
            usable = probe && probe() != 0;
        }
        s.known = usable ? 1 : 0;
    }
    return s.known == 1;
}

void setDisplayProbe(bool (*probe)())
{
    state().probe = probe;
    // Drops the remembered answer, so that the next hasDisplay() asks the new probe.
    state().known = -1;
}

} // namespace platform
