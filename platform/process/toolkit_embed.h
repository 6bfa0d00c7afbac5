#pragma once

#include "platform/process/toolkit_module.h"

namespace platform {

// The toolkit modules a command program carries inside it (toolkit_embed.cpp,
// linked only into the command programs). main() hands them to
// setToolkitModule().
struct EmbeddedModule
{
    const unsigned char *data;
    std::size_t size;
};
EmbeddedModule embeddedToolkitModule(ToolkitPart part);

} // namespace platform
