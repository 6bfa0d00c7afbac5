// What every fuzz target shares beyond its header: the set-up before the first
// input.
#include "platform/qt/toolkit.h"

// Every target converts with the toolkit linked in, as the setup tool does.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    platform::useToolkitInProcess();
    return 0;
}
