#include "setup_window.h"

#include "common/exit_status.h"
#include "common/program_help.h"

#include "platform/journal/journal.h"
#include "platform/process/process.h"
#include "platform/services/services.h"
#include "platform/process/startup.h"

#include <commctrl.h>

namespace {

// The tool from its start to its end: the status it ends with.
int runTessaly(int &argc, char **argv)
{
    platform::SystemServices services;
    if (common::answerHelpOrVersion(services, argc, argv, common::Program::Tessaly))
        return common::exit_status::Success;
    platform::prepareProcess(argc, argv, u"Tessaly");
    platform::openJournal(common::commandName(common::Program::Tessaly));
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    tessaly::SetupWindow form(services);
    // The load step runs before the window is first shown; it may end the program.
    if (const common::Outcome ended = form.behaviour().load())
        return *ended;
    return form.run();
}

} // namespace

int main(int argc, char **argv)
{
    platform::loadLibrariesFromSystemOnly();
    platform::endProgram(runTessaly(argc, argv));
}
