#include "platform/services/services.h"

#include "platform/boxes/display.h"
#include "platform/boxes/screen_box.h"
#include "platform/process/process.h"
#include "platform/process/program_folder.h"
#include "platform/process/wait.h"

#include <utility>

namespace platform {

int Services::messageBox(TextView text, int style)
{
    return showBox(BoxRequest{Text(text), programName(), style});
}

int Services::messageBox(TextView text, int style, TextView title)
{
    return showBox(BoxRequest{Text(text), Text(title), style});
}

SystemServices::SystemServices(ScreenBox screenBox, bool (*displayProbe)())
    : m_screenBox(std::move(screenBox)), m_displayProbe(displayProbe)
{
}

bool SystemServices::hasDisplay()
{
    if (m_display < 0)
        m_display = displayReachable(m_displayProbe) ? 1 : 0;
    return m_display == 1;
}

int SystemServices::showBox(const BoxRequest &request)
{
    if (!hasDisplay()) {
        writeBoxLine(request);
        return defaultButton(request.style);
    }
    if (m_screenBox)
        return m_screenBox(request);
    return showBoxOnScreen(request);
}

void SystemServices::wait(std::chrono::milliseconds duration)
{
    platform::wait(duration);
}

void SystemServices::journal(JournalLevel level, std::string_view line)
{
    platform::journal(level, line);
}

Text SystemServices::programFolder() const
{
    return platform::programFolder();
}

Text SystemServices::programName() const
{
    return platform::programName();
}

} // namespace platform
