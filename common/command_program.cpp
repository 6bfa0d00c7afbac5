#include "command_program.h"

#include "alarm_link.h"
#include "conversions.h"
#include "pub_ini.h"

#include "platform/failure.h"
#include "platform/message_box.h"
#include "platform/program.h"
#include "platform/text_file.h"

#include <chrono>
#include <new>

namespace common {

namespace {

using namespace std::chrono_literals;

// Long enough for nine bytes to leave the line at 1200 baud (75 ms).
constexpr std::chrono::milliseconds kDrainWait = 200ms;

const QString kSection = QStringLiteral("System");

// A value the stop program reads but never uses: one that does not convert
// leaves it 0.
std::int16_t toInt16OrZero(const QString &text)
{
    try {
        return toInt16(text);
    } catch (const platform::Failure &) {
        return 0;
    }
}

} // namespace

void Form1_Load(CommandForm &form, CommandKind kind)
{
    namespace exit_status = platform::exit_status;

    if (platform::previousInstanceRunning())
        platform::endProgram(exit_status::AnotherInstance);

    form.Strpath = platform::programFolder() + QStringLiteral("/Set.ini");
    if (!platform::fileExists(form.Strpath)) {
        platform::messageBox(QStringLiteral("    对不起，未找到配置文件，请与开发商联系！    "),
                             platform::box_style::OkError, QStringLiteral("系统出错！"));
        platform::endProgram(exit_status::ConfigMissing);
    }

    // One read per key, each converted before the next is read, all four from
    // one version of the file (a save meanwhile puts a new file in its place).
    {
        const platform::PinnedFile oneVersion(form.Strpath);
        form.Com = Ini_Read(form.Strpath, kSection, QStringLiteral("Com"));
        form.Bps = toInt32(Ini_Read(form.Strpath, kSection, QStringLiteral("Bps")));
        if (kind == CommandKind::Start) {
            form.Sound = toInt16(Ini_Read(form.Strpath, kSection, QStringLiteral("Sound")));
            form.Light = toInt16(Ini_Read(form.Strpath, kSection, QStringLiteral("Light")));
        } else {
            // The stop program sends the all-off frame whatever they hold: a
            // missing or bad Sound or Light must not leave the alarm sounding.
            // Both are still read, so the reader's boxes show as before.
            form.Sound = toInt16OrZero(Ini_Read(form.Strpath, kSection, QStringLiteral("Sound")));
            form.Light = toInt16OrZero(Ini_Read(form.Strpath, kSection, QStringLiteral("Light")));
        }
    }

    if (kind == CommandKind::Start) {
        // A pair outside the table leaves Txt_Send empty; the write refuses it.
        const QString frame = Select_Frame(form.Light, form.Sound);
        if (!frame.isEmpty())
            form.Txt_Send = frame;
    }

    form.Com_temp = QString::number(form.Bps) + QStringLiteral(",n,8,1");
    Open_Port::setUp(form.MSComm1, form.Com, form.Com_temp);

    try {
        Open_Port::open(form.MSComm1);
        if (kind == CommandKind::Stop)
            form.Txt_Send = QString::fromLatin1(kAllOffFrame);
        Send_Frame(form.MSComm1, form.Txt_Send);
        platform::wait(kDrainWait);
    } catch (const platform::Failure &failure) {
        Report_Open_Failure(failure.number(), Wording::CommandPrograms);
        platform::endProgram(exit_status::PortFailure);
    } catch (const std::bad_alloc &) {
        Report_Open_Failure(platform::failure_number::OutOfMemory, Wording::CommandPrograms);
        platform::endProgram(exit_status::PortFailure);
    }
    platform::endProgram(exit_status::Success);
}

int runCommandProgram(int &argc, char **argv, CommandKind kind)
{
    platform::startProgram(argc, argv,
                           kind == CommandKind::Start ? QStringLiteral("Brimvale") : QStringLiteral("Quorrath"));
    CommandForm form;
    platform::runHandler([&form, kind] { Form1_Load(form, kind); });
    platform::endProgram(platform::exit_status::Untrapped);
}

} // namespace common
