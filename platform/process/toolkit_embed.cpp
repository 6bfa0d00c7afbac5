// Carries the toolkit modules inside a command program, so that the program
// stays one file and loads the toolkit only when it needs it.
#include "platform/process/toolkit_embed.h"

// Two macros are needed because # does not expand its argument: ALARM_STR first replaces
// ALARM_TOOLKIT_CORE_MODULE by its value and ALARM_STR2 then quotes that, so .incbin gets the path
// and not the macro's name.
#define ALARM_STR2(x) #x
#define ALARM_STR(x) ALARM_STR2(x)

// Labels set by the assembly below. C linkage keeps the names unmangled so that they match, and
// the array type makes each name stand for the label's address.
extern "C" const unsigned char alarm_toolkit_core_begin[];
extern "C" const unsigned char alarm_toolkit_core_end[];
extern "C" const unsigned char alarm_toolkit_gui_begin[];
extern "C" const unsigned char alarm_toolkit_gui_end[];

// Each end label follows its bytes directly, before the next .balign, so padding is never counted
// in a size. The .previous returns the assembler to the section it was in.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global alarm_toolkit_core_begin\n"
    "alarm_toolkit_core_begin:\n"
    ".incbin \"" ALARM_STR(ALARM_TOOLKIT_CORE_MODULE) "\"\n"
                                                      ".global alarm_toolkit_core_end\n"
                                                      "alarm_toolkit_core_end:\n"
                                                      ".balign 16\n"
                                                      ".global alarm_toolkit_gui_begin\n"
                                                      "alarm_toolkit_gui_begin:\n"
                                                      ".incbin \"" ALARM_STR(
                                                          ALARM_TOOLKIT_GUI_MODULE) "\"\n"
                                                                                    ".global alarm_toolkit_gui_end\n"
                                                                                    "alarm_toolkit_gui_end:\n"
                                                                                    ".previous\n");

namespace platform {

EmbeddedModule embeddedToolkitModule(ToolkitPart part)
{
    // The distance between the labels is the size: 0x1000 to 0x1500 gives 1280 bytes.
    if (part == ToolkitPart::Core)
        return {alarm_toolkit_core_begin, static_cast<std::size_t>(alarm_toolkit_core_end - alarm_toolkit_core_begin)};
    return {alarm_toolkit_gui_begin, static_cast<std::size_t>(alarm_toolkit_gui_end - alarm_toolkit_gui_begin)};
}

} // namespace platform
