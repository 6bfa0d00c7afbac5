#include "platform/process/program_folder.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

Text &folderOverride()
{
    static Text folder;
    return folder;
}

} // namespace

Text programFolder()
{
    if (!folderOverride().empty())
        return folderOverride();
    // The system names the program file by its full path, whatever the
    // working folder and however the program was started.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            break;
        if (n < path.size()) {
            path.resize(n);
            const std::size_t slash = path.find_last_of(L"\\/");
            if (slash == std::wstring::npos)
                break;
            // A drive's root keeps its backslash (C:\).
            path.resize(slash > 0 && path[slash - 1] == L':' ? slash + 1 : slash);
            return Text(path.begin(), path.end());
        }
        path.resize(path.size() * 2);
    }
    return u".";
}

void setProgramFolder(TextView folder)
{
    folderOverride() = folder;
}

} // namespace platform
