#include "platform/files/file_exists.h"

#include "platform/files/native_path.h"

#include <sys/stat.h>

namespace platform {

bool fileExists(TextView path)
{
    // By the path's own bytes: a folder name that is no UTF-8 is found too.
    struct stat st
    {
    };
    return ::stat(nativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace platform
