// The programs' log on Windows: the Application event log, one event per
// action of a program, under the program's name as its source. Reporting an
// event never waits on a reader; a log that cannot be reached loses the line,
// not the run.
#include "platform/journal/journal.h"

#include "platform/journal/journal_system.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

// The one message of each program's message table (packaging/windows/
// event_messages.mc): "%1", the line itself. With the source registered
// (the installer, or the guide's command) Event Viewer shows the line.
constexpr DWORD kLineEvent = 1;

std::wstring wideFromUtf8(std::string_view text)
{
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

} // namespace

namespace detail {

void writeSystemLog(JournalLevel level, std::string_view ident, std::string_view line)
{
    const std::wstring source = wideFromUtf8(ident);
    const HANDLE log = ::RegisterEventSourceW(nullptr, source.c_str());
    if (!log)
        return;
    const std::wstring text = wideFromUtf8(line);
    const wchar_t *strings[] = {text.c_str()};
    ::ReportEventW(log, level == JournalLevel::Error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, kLineEvent,
                   nullptr, 1, 0, strings, nullptr);
    ::DeregisterEventSource(log);
}

} // namespace detail

std::string runningUser()
{
    wchar_t name[257] = {};
    DWORD size = 257;
    if (!::GetUserNameW(name, &size) || size <= 1)
        return "unknown user";
    const std::wstring wide(name, size - 1);
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return journalSafe(utf8);
}

} // namespace platform
