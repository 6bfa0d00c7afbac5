#include "platform/process/program_folder.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

// The program file's full path as the system names it, whatever the working
// folder and however the program was started.
Text moduleFile()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size())
            return Text(path.begin(), path.begin() + n);
        path.resize(path.size() * 2);
    }
}

} // namespace

Bytes programFile()
{
    static const Bytes file = toUtf8(moduleFile());
    return file;
}

Text programFolder()
{
    const Text file = moduleFile();
    const std::size_t slash = file.find_last_of(u"\\/");
    if (slash == Text::npos)
        return u".";
    // A drive's root keeps its backslash (C:\).
    return file.substr(0, slash > 0 && file[slash - 1] == u':' ? slash + 1 : slash);
}

} // namespace platform
