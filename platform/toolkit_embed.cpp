// Carries the toolkit module inside a command program, so that the program stays
// one file and loads the toolkit only when it needs it.
#include "toolkit_embed.h"

#define ALARM_STR2(x) #x
#define ALARM_STR(x) ALARM_STR2(x)

extern "C" const unsigned char alarm_toolkit_module_begin[];
extern "C" const unsigned char alarm_toolkit_module_end[];

asm(".section .rodata\n"
    ".balign 16\n"
    ".global alarm_toolkit_module_begin\n"
    "alarm_toolkit_module_begin:\n"
    ".incbin \"" ALARM_STR(ALARM_TOOLKIT_MODULE) "\"\n"
    ".global alarm_toolkit_module_end\n"
    "alarm_toolkit_module_end:\n"
    ".previous\n");

namespace platform {

EmbeddedModule embeddedToolkitModule()
{
    return {alarm_toolkit_module_begin, static_cast<std::size_t>(alarm_toolkit_module_end - alarm_toolkit_module_begin)};
}

} // namespace platform
