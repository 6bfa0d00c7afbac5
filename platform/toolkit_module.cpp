/*
 * Keeps one process-wide state through which the module is loaded from memory at the first symbol
 * lookup and its entries are then found by name.
 */
#include "toolkit_module.h"

#include "module_loader.h"

#include <dlfcn.h>

namespace platform {

namespace {

struct ModuleState
{
    const unsigned char *data = nullptr;
    std::size_t size = 0;
    void *handle = nullptr;
    bool tried = false;
    AlarmText textCall = nullptr;
};

ModuleState &module()
{
    static ModuleState s;
    return s;
}

} // namespace

void setToolkitModule(const unsigned char *data, std::size_t size)
{
    module().data = data;
    module().size = size;
}

void *toolkitSymbol(const char *name)
{
    auto &m = module();
    if (!m.tried) {
        // Marked before loading, so a failed or empty first attempt is final: data set afterwards
        // is not loaded.
        m.tried = true;
        if (m.data && m.size > 0)
            m.handle = loadModuleFromMemory(m.data, m.size);
    }
    return m.handle ? ::dlsym(m.handle, name) : nullptr;
}

void setTextCall(AlarmText call)
{
    module().textCall = call;
}

AlarmText textCall()
{
    auto &m = module();
    // A call set beforehand wins without loading the module.
    if (!m.textCall)
        m.textCall = reinterpret_cast<AlarmText>(toolkitSymbol("alarm_text"));
    return m.textCall;
}

} // namespace platform
