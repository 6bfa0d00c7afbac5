#pragma once

#include <string>
#include <string_view>

namespace platform {

// First thing in every program's main(): on Windows, every library the
// process loads from then on comes from the system folder only, never from
// the program's folder, the working folder or PATH, where anyone who may
// write there could plant one. Nothing to do on Unix, where the loader takes
// no library from the program's folder unasked.
void loadLibrariesFromSystemOnly();

// Writes an answer (--help, --version) to standard output. A Windows desktop
// program started from a console window has no standard output: the text
// then goes to the console of the parent (cmd.exe), as UTF-16 so that its
// Chinese shows in any code page. Output to a pipe or a file keeps its bytes.
void writeAnswer(std::string_view utf8);

// A path as the system's users type it, for an answer: on Windows with
// backslashes (the programs join their paths with a slash).
std::string shownPath(std::string_view path);
// Where the system log shows the lines of the program `ident`, in Chinese and
// English where they differ, one line each: journalctl on Unix, the
// Application event log on Windows.
std::string systemLogPlace(std::string_view ident);

} // namespace platform
