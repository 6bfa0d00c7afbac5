#include "platform/serial/operator_cause.h"

#include <windows.h>

namespace platform {

// Access on Windows goes by the file's security, not by a group the operator
// should join: there is no such cause to name.
std::string accessCause(TextView)
{
    return {};
}

// Windows names no process that holds a COM port to a program of the user.
std::string deviceHolder(TextView)
{
    return {};
}

bool standardErrorIsTerminal()
{
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    return error && error != INVALID_HANDLE_VALUE && ::GetFileType(error) == FILE_TYPE_CHAR;
}

} // namespace platform
