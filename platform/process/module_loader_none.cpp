#include "platform/process/module_loader.h"

namespace platform {

// No in-memory loader for this system yet: boxes of the command programs
// become their lines on standard error.
void *loadModuleFromMemory(const unsigned char *, std::size_t)
{
    return nullptr;
}

} // namespace platform
