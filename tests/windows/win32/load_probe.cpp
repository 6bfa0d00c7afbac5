// load-probe.exe NAME [--system-only]: loads the library NAME by its plain
// name, as a system library loads another on a program's behalf; with
// --system-only after the programs' own first step. The test plants a DLL of
// that name beside the probe: without the step it must load (the planted DLL
// is a real threat under the test's settings), with it it must not.
#include "platform/process/startup.h"

#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 2;
    if (argc > 2 && ::lstrcmpW(argv[2], L"--system-only") == 0)
        platform::loadLibrariesFromSystemOnly();
    const HMODULE module = ::LoadLibraryW(argv[1]);
    return module ? 0 : 1;
}
