#include "platform/process/startup.h"

#include <cstdio>

namespace platform {

void loadLibrariesFromSystemOnly() {}

void writeAnswer(std::string_view utf8)
{
    // A closed or full standard output loses the text, not the status.
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

std::string shownPath(std::string_view path)
{
    return std::string(path);
}

std::string systemLogPlace(std::string_view ident)
{
    return "journalctl -t " + std::string(ident) + "\n";
}

} // namespace platform
