#pragma once

#include "platform/text/text.h"

#include <string>

namespace platform {

// Why the system refuses `path` to this user, when the reason is the file's
// group: in Chinese and English, one line's worth ("/dev/ttyUSB0 belongs to
// group dialout; you are not in it"). Empty when the group is not the reason
// or the file cannot be looked at. Names come as the system has them: the
// caller makes them safe to show.
std::string accessCause(TextView path);

// The process that holds the lock on the device at `path`, as "brimvale (pid
// 1234)"; empty when none can be seen (it ended, or its details are hidden).
std::string deviceHolder(TextView path);

// Whether standard error is a terminal: a person reads it, not a script.
bool standardErrorIsTerminal();

} // namespace platform
