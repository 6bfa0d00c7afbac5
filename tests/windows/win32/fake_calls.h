#pragma once

// A fake of the Win32 calls in platform/win32/calls.h, for what Wine cannot
// show: a port that another program holds (Wine opens it twice), modem lines
// that a pseudo-terminal refuses (Wine fails them with 50), no desktop for a
// box (Wine gives -1 after a second). Each test sets up the answers it wants;
// the fake records what it was asked.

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
};

struct Record
{
    std::vector<std::wstring> opened;   // names given to CreateFileW
    DWORD share = 0xFFFFFFFF;           // the share mode of the last opening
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
