#include "command_program.h"

#include "alarm_link.h"
#include "program_help.h"
#include "settings.h"

#include "platform/failure/failure.h"
#include "platform/boxes/message_box.h"
#include "platform/process/process.h"
#include "platform/process/instance.h"
#include "platform/process/wait.h"
#include "platform/failure/untrapped.h"

#include <chrono>
#include <new>

namespace common {

namespace {

using namespace std::chrono_literals;
namespace exit_status = platform::exit_status;

// Long enough for nine bytes to leave the line at 1200 baud (75 ms).
constexpr std::chrono::milliseconds kDrainWait = 200ms;

} // namespace

int Form1_Load(CommandForm &form, CommandKind kind)
{
    if (platform::previousInstanceRunning())
        return exit_status::AnotherInstance;

    form.Strpath = settingsPath();
    if (!settingsFileFound(form.Strpath))
        return exit_status::ConfigMissing;

    const SystemSettings settings = readSettings(form.Strpath, kind == CommandKind::Start ? SettingsReader::StartProgram
                                                                                          : SettingsReader::StopProgram)
                                        .system;
    form.Com = settings.Com;
    form.Bps = settings.Bps;
    form.Sound = settings.Sound;
    form.Light = settings.Light;

    if (kind == CommandKind::Start) {
        // A pair outside the table leaves Txt_Send empty; the write refuses it.
        const platform::Text frame = Select_Frame(form.Light, form.Sound);
        if (!frame.empty())
            form.Txt_Send = frame;
    }

    form.Com_temp = platform::number(form.Bps) + u",n,8,1";
    Open_Port::setUp(form.MSComm1, form.Com, form.Com_temp);

    try {
        Open_Port::open(form.MSComm1);
        if (kind == CommandKind::Stop)
            form.Txt_Send = platform::fromAscii(kAllOffFrame);
        Send_Frame(form.MSComm1, form.Txt_Send);
        platform::wait(kDrainWait);
    } catch (const platform::Failure &failure) {
        Report_Open_Failure(failure.number(), Wording::CommandPrograms);
        return exit_status::PortFailure;
    } catch (const std::bad_alloc &) {
        Report_Open_Failure(platform::failure_number::OutOfMemory, Wording::CommandPrograms);
        return exit_status::PortFailure;
    }
    return exit_status::Success;
}

int runCommandProgram(int &argc, char **argv, CommandKind kind)
{
    // Before the previous-instance test: the answer touches nothing, so it
    // needs no guard, and a run still showing a box must not swallow it.
    if (answerHelpOrVersion(argc, argv, kind == CommandKind::Start ? Program::Brimvale : Program::Quorrath))
        return exit_status::Success;
    platform::startProgram(argc, argv, kind == CommandKind::Start ? u"Brimvale" : u"Quorrath");
    CommandForm form;
    // Every path through the load step ends the program; the window is never shown.
    return platform::runHandler([&form, kind] { return Form1_Load(form, kind); }).value_or(exit_status::Untrapped);
}

} // namespace common
