#include "command_program.h"

#include "alarm_link.h"
#include "exit_status.h"
#include "program_help.h"
#include "settings.h"
#include "untrapped.h"

#include "platform/failure/failure.h"
#include "platform/boxes/message_box.h"
#include "platform/process/process.h"
#include "platform/process/instance.h"
#include "platform/journal/journal.h"
#include "platform/files/native_path.h"

#include <chrono>
#include <new>

namespace common {

namespace {

using namespace std::chrono_literals;

// Long enough for nine bytes to leave the line at 1200 baud (75 ms).
constexpr std::chrono::milliseconds kDrainWait = 200ms;

} // namespace

int Form1_Load(platform::Services &services, CommandForm &form, CommandKind kind)
{
    RunRecord &record = form.record;
    record.folder = services.programFolder();
    record.action = kind == CommandKind::Start ? "start" : "stop";
    if (platform::previousInstanceRunning()) {
        record.outcome = "nothing done: another run of this program by this user is under way";
        journalRun(services, record);
        return exit_status::AnotherInstance;
    }

    record.step = "reading Set.ini";
    form.Strpath = settingsPath(services);
    if (!settingsFileFound(services, form.Strpath)) {
        record.outcome = "nothing done: no " + platform::nativePath(form.Strpath);
        record.missing = form.Strpath;
        journalRun(services, record);
        return exit_status::ConfigMissing;
    }

    const SystemSettings settings =
        readSettings(services, form.Strpath,
                     kind == CommandKind::Start ? SettingsReader::StartProgram : SettingsReader::StopProgram)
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

    record.step = "setting up the port";
    record.port = form.Com;
    form.Com_temp = platform::number(form.Bps) + u",n,8,1";
    form.MSComm1.setPortFolder(services.programFolder());
    Open_Port::setUp(form.MSComm1, form.Com, form.Com_temp);

    try {
        record.step = "opening the port";
        Open_Port::open(form.MSComm1);
        record.takePort(form.Com, form.MSComm1);
        if (kind == CommandKind::Stop)
            form.Txt_Send = platform::fromAscii(kAllOffFrame);
        record.step = "writing the frame";
        Send_Frame(form.MSComm1, form.Txt_Send);
        record.takeSent(form.Txt_Send);
        services.wait(kDrainWait);
    } catch (const platform::Failure &failure) {
        record.takePort(form.Com, form.MSComm1);
        record.sent.reset();
        record.failure = failure;
        if (form.Txt_Send.empty() && form.MSComm1.portOpen())
            record.failure =
                platform::Failure(failure.number(), failure.detail(),
                                  "Light=" + std::to_string(form.Light) + " and Sound=" + std::to_string(form.Sound) +
                                      " in Set.ini name no working state");
        // Before the box, which may stay on screen: the log has it at once.
        journalRun(services, record);
        Report_Open_Failure(services, failure.number(), Wording::CommandPrograms);
        return exit_status::PortFailure;
    } catch (const std::bad_alloc &) {
        record.failure = platform::Failure(platform::failure_number::OutOfMemory);
        journalRun(services, record);
        Report_Open_Failure(services, platform::failure_number::OutOfMemory, Wording::CommandPrograms);
        return exit_status::PortFailure;
    }
    // After the frame and its wait: the log never stands between the
    // operator and the alarm.
    journalRun(services, record);
    return exit_status::Success;
}

int runCommandProgram(platform::Services &services, int &argc, char **argv, CommandKind kind)
{
    const Program program = kind == CommandKind::Start ? Program::Brimvale : Program::Quorrath;
    // Before the previous-instance test: the answer touches nothing, so it
    // needs no guard, and a run still showing a box must not swallow it.
    if (answerHelpOrVersion(services, argc, argv, program))
        return exit_status::Success;
    platform::startProgram(argc, argv, kind == CommandKind::Start ? u"Brimvale" : u"Quorrath");
    platform::openJournal(commandName(program));
    CommandForm form;
    // Every path through the load step ends the program; the window is never shown.
    const int status = common::runHandler(services, [&services, &form, kind]() -> common::Outcome {
                           try {
                               return Form1_Load(services, form, kind);
                           } catch (const platform::Failure &failure) {
                               // The untrapped report's box follows.
                               form.record.failure = failure;
                               journalRun(services, form.record);
                               throw;
                           } catch (const platform::MissingPiece &missing) {
                               form.record.missingPiece = missing.what();
                               journalRun(services, form.record);
                               throw;
                           } catch (const std::bad_alloc &) {
                               form.record.failure = platform::Failure(platform::failure_number::OutOfMemory);
                               journalRun(services, form.record);
                               throw;
                           }
                       }).value_or(exit_status::Untrapped);
    // The cause follows the box's line.
    if (status != exit_status::Success)
        tellCauseOnTerminal(form.record);
    return status;
}

} // namespace common
