#pragma once

#include "platform/text/text.h"

namespace platform {

// True when another process of the same user runs the same program file (by
// canonical path). The first call takes a lock that this process then holds
// until it ends, so a crashed instance never blocks a later one; other users
// can neither hold nor see it.
bool previousInstanceRunning();
// The lock file that test holds for `programFile`, for this user and
// environment (made ready as the test would); empty where no folder that only
// this user controls can be had, and then the test answers false.
Text instanceLockPath(TextView programFile);

} // namespace platform
