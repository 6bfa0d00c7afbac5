#pragma once

namespace platform::detail {

// What the system needs of a program at its start (prepareProcess): on Unix,
// write failures as errors instead of deaths by signal.
void prepareSystemProcess();
// Standard input, output and error that the program was started without are
// kept by a harmless file (startProgram), so that no port or file of the
// program takes their numbers.
void keepStandardStreams();

} // namespace platform::detail
