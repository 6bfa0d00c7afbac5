#pragma once

#include <cstddef>

namespace platform {

// Loads a module from its bytes in memory and returns its handle for dlsym,
// or nullptr when it cannot be loaded here. One file per system, chosen in
// the build.
void *loadModuleFromMemory(const unsigned char *data, std::size_t size);

} // namespace platform
