/*
 * Keeps one record for each toolkit part: setToolkitModule() notes where its bytes lie and the
 * first toolkitSymbol() call loads them, so the bytes must be set before that call.
 */
#include "platform/process/toolkit_module.h"

#include "platform/process/module_loader.h"

#include <dlfcn.h>

namespace platform {

namespace {

struct Module
{
    const unsigned char *data = nullptr;
    std::size_t size = 0;
    void *handle = nullptr;
    bool tried = false;
};

Module &module(ToolkitPart part)
{
    static Module parts[2];
    return parts[part == ToolkitPart::Core ? 0 : 1];
}

} // namespace

void setToolkitModule(ToolkitPart part, const unsigned char *data, std::size_t size)
{
    module(part).data = data;
    module(part).size = size;
}

void *toolkitSymbol(ToolkitPart part, const char *name)
{
    Module &m = module(part);
    if (!m.tried) {
        // Set before the load, so a failed or missing module is not tried again.
        m.tried = true;
        if (m.data && m.size > 0)
            m.handle = loadModuleFromMemory(m.data, m.size);
    }
    return m.handle ? ::dlsym(m.handle, name) : nullptr;
}

} // namespace platform
