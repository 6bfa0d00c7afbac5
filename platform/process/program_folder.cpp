#include "platform/process/program_folder.h"

#include "platform/files/native_path.h"

#include <unistd.h>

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
#if defined(__linux__)
    // The link names the program file by its bytes, which may be no UTF-8.
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
        const BytesView exe(buffer, static_cast<size_t>(n));
        const size_t slash = exe.rfind('/');
        if (slash != BytesView::npos && slash > 0)
            return pathFromNative(exe.substr(0, slash));
        if (slash == 0)
            return u"/";
    }
#endif
    // Elsewhere, or with /proc out of reach: the working folder.
    char here[4096];
    return ::getcwd(here, sizeof here) ? pathFromNative(here) : Text(u".");
}

void setProgramFolder(TextView folder)
{
    folderOverride() = folder;
}

} // namespace platform
