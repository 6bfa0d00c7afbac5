#pragma once

#include <cstddef>

namespace platform {

// The box module a command program carries inside it (box_module_data.cpp,
// linked only into the command programs). main() hands it to setBoxModule().
struct EmbeddedModule
{
    const unsigned char *data;
    std::size_t size;
};
EmbeddedModule embeddedBoxModule();

} // namespace platform
