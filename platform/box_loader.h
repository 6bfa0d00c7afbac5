#pragma once

#include "box_plugin_abi.h"

#include <cstddef>

namespace platform {

// Loads the box module from its bytes in memory and returns its entry point,
// or nullptr when it cannot be loaded here (the box then becomes its line on
// standard error). One file per system, chosen in the build.
AlarmShowBox loadBoxModuleFromMemory(const unsigned char *data, std::size_t size);

} // namespace platform
