#pragma once

namespace platform {

// True when a display is set and can be reached, so that a box can come on
// screen; without one, boxes become lines on standard error. `probe`, where a
// program links one (the toolkit's, display_probe.h), tells whether a display
// that is set can be reached; without it the box piece asks on Unix and the
// window station tells on Windows.
bool displayReachable(bool (*probe)());

} // namespace platform
