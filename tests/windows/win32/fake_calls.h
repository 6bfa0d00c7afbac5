#pragma once

// A fake of the Win32 calls in platform/win32/calls.h, for what Wine cannot
// show: a port that another program holds (Wine opens it twice), modem lines
// that a pseudo-terminal refuses (Wine fails them with 50), no desktop for a
// box (Wine gives -1 after a second), a saves' lock file that is a reparse
// point (Wine makes none) or that its user may not write (Wine runs the tests
// as root). A name that is no device (not \\.\...) is a file: the system
// opens it unless the script says otherwise. Each test sets up the answers it
// wants; the fake records what it was asked.

#include <windows.h>

#include <string>
#include <vector>

namespace fakewin32 {

struct Script
{
    // CreateFileW: the error it fails with, 0 to hand out a port.
    DWORD openError = 0;
    // SetCommState: the error of the first call (the wanted line), 0: accepted.
    DWORD setupError = 0;
    // WriteFile: how many bytes the line takes, -1: all; the error when it fails.
    int writeTakes = -1;
    DWORD writeError = 0;
    // MessageBoxW: the result, 0 for "no desktop".
    int boxResult = IDOK;
    // CreateFileW of a file: the error it fails with, 0: the system opens it.
    DWORD fileOpenError = 0;
    // GetFileInformationByHandle: attributes added to the system's answer.
    DWORD fileAttributes = 0;
};

struct Record
{
    std::vector<std::wstring> opened;   // names given to CreateFileW
    DWORD share = 0xFFFFFFFF;           // the share mode of the last opening
    DWORD access = 0;                   // its access
    DWORD flags = 0;                    // its flags and attributes
    std::vector<DCB> states;            // every DCB given to SetCommState
    std::vector<COMMTIMEOUTS> timeouts; // every bound given to SetCommTimeouts
    std::vector<std::string> writes;    // the bytes of each WriteFile
    std::vector<DWORD> purges;          // PurgeComm flags
    int openHandles = 0;                // handed out and not closed
    struct Box
    {
        std::wstring text;
        std::wstring title;
        UINT type = 0;
    };
    std::vector<Box> boxes;
};

// Resets the script and the record.
void reset(const Script &script = {});
Record &record();

} // namespace fakewin32
