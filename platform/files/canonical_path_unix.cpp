/*
 * Resolves a path with realpath(), copies the buffer it allocates and frees it; failure gives
 * empty bytes.
 */
#include "platform/files/native_path.h"

#include <cstdlib>

namespace platform {

Bytes canonicalPath(const Bytes &path)
{
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    Bytes result(resolved);
    std::free(resolved);
    return result;
}

} // namespace platform
