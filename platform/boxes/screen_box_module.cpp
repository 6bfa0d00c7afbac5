/*
 * Shows a box through a function looked up by name in the toolkit's Gui part; when the lookup
 * gives null, the box becomes a line on standard error and its default button the answer.
 */
#include "platform/boxes/screen_box.h"

#include "platform/process/process.h"
#include "platform/process/toolkit_module.h"

namespace platform {

int showBoxOnScreen(const BoxRequest &request)
{
    if (const auto call = reinterpret_cast<AlarmShowBox>(toolkitSymbol(ToolkitPart::Gui, "alarm_show_box"))) {
        const Text &name = programName();
        // The strings are passed as pointers into the request and the program's name, so both must
        // outlive the call.
        const AlarmBoxCall args{request.text.data(),  int(request.text.size()),
                                request.title.data(), int(request.title.size()),
                                request.style,        programArgc(),
                                programArgv(),        name.data(),
                                int(name.size())};
        return call(&args);
    }
    // No windowing layer to be had: the box still reaches the user.
    writeBoxLine(request);
    return defaultButton(request.style);
}

} // namespace platform
