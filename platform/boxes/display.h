#pragma once

namespace platform {

// True when a display is set (and, where a probe is set, can be reached: a
// program that links the toolkit sets one); without one, boxes become lines
// on standard error. Asked once.
bool hasDisplay();
void setDisplayProbe(bool (*probe)());

} // namespace platform
