#pragma once

#include <cstddef>

namespace platform {

// The toolkit module a command program carries inside it (toolkit_embed.cpp,
// linked only into the command programs). main() hands it to setToolkitModule().
struct EmbeddedModule
{
    const unsigned char *data;
    std::size_t size;
};
EmbeddedModule embeddedToolkitModule();

} // namespace platform
