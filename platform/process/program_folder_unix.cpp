#include "platform/process/program_folder.h"

#include "platform/files/native_path.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif

namespace platform {

namespace {

Bytes startedFile()
{
#if defined(__linux__)
    // The path the program was started by, as the kernel was given it; a
    // relative one is taken from the working folder, which the programs never
    // change after the start. realpath() walks the links itself, without /proc.
    if (const auto *started = reinterpret_cast<const char *>(::getauxval(AT_EXECFN))) {
        Bytes file = canonicalPath(started);
        if (!file.empty())
            return file;
    }
    // Started from a descriptor (fexecve), or the file is gone: the kernel's
    // own link, where /proc is there.
    return canonicalPath("/proc/self/exe");
#else
    return {};
#endif
}

} // namespace

Bytes programFile()
{
    // Taken once, at the start (prepareProcess), while the working folder is
    // still the one a relative start path means.
    static const Bytes file = startedFile();
    return file;
}

ProgramPlace programPlace()
{
    const Bytes file = programFile();
    const std::size_t slash = file.rfind('/');
    struct stat info
    {
    };
    if (slash == Bytes::npos || ::stat(file.c_str(), &info) != 0)
        return {};
    return {slash == 0 ? Bytes("/") : file.substr(0, slash), info.st_uid, true};
}

Text programFolder()
{
    const Bytes file = programFile();
    const std::size_t slash = file.rfind('/');
    if (slash != Bytes::npos && slash > 0)
        return pathFromNative(BytesView(file).substr(0, slash));
    if (slash == 0)
        return u"/";
    // Elsewhere, or with no way to the program file: the working folder.
    char here[4096];
    return ::getcwd(here, sizeof here) ? pathFromNative(here) : Text(u".");
}

} // namespace platform
