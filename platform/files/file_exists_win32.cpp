/*
 * Asks for the path's attributes; a failed query, as for a missing name, and a folder both give
 * false.
 */
#include "platform/files/file_exists.h"

#include <windows.h>

#include <string>

namespace platform {

bool fileExists(TextView path)
{
    const std::wstring name(path.begin(), path.end());
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace platform
