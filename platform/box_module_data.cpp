// Carries the box module inside a command program, so that the program stays
// one file and loads the windowing layer only when a box is to be shown.
#include "box_module.h"

#define ALARM_STR2(x) #x
#define ALARM_STR(x) ALARM_STR2(x)

extern "C" const unsigned char alarm_box_module_begin[];
extern "C" const unsigned char alarm_box_module_end[];

asm(".section .rodata\n"
    ".balign 16\n"
    ".global alarm_box_module_begin\n"
    "alarm_box_module_begin:\n"
    ".incbin \"" ALARM_STR(ALARM_BOX_MODULE) "\"\n"
    ".global alarm_box_module_end\n"
    "alarm_box_module_end:\n"
    ".previous\n");

namespace platform {

EmbeddedModule embeddedBoxModule()
{
    return {alarm_box_module_begin, static_cast<std::size_t>(alarm_box_module_end - alarm_box_module_begin)};
}

} // namespace platform
