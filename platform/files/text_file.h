#pragma once

#include "platform/text/cp936.h"

#include <cstddef>

namespace platform {

// A sequential text file in code page 936, with exactly the primitives the
// configuration code is written against: a double-byte character counts as one
// character, CR and LF are ordinary characters for readChars(), and a line
// ends at CR, CR LF or a lone LF. Failures are thrown as platform::Failure.
// Files are written only by replaceSettingsFile() (settings_save.h), as a
// whole.
class TextFile
{
public:
    TextFile();
    ~TextFile();
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    // Reads the whole file; a file pinned by a PinnedFile is read from its
    // pinned version. Only a regular file is read: a FIFO, a device or a
    // socket is refused at once, without waiting for a writer.
    void openForReading(const Text &path);
    // Reads `text` as if it were the decoded content of a file.
    void openText(Text text);
    bool atEnd() const;
    Text readChars(std::ptrdiff_t count);
    // readChars(1) without building a text.
    char16_t readChar();
    Text readLine();

    // Closing a file that is not open does nothing.
    void close();
    bool isOpen() const;

private:
    Text m_text;
    std::size_t m_pos = 0;
    bool m_reading = false;
    Text m_path;
};

// Keeps one version of a file for every read of it while the object lives:
// the file is opened once (never waiting on a FIFO) and must be a regular
// file; each TextFile::openForReading of the same path then reads that open
// file from its start. Saves replace the file by rename, so all reads of one
// run see the same content, and no run waits for a save. Throws
// platform::Failure (75 for a file that is not a regular file).
class PinnedFile
{
public:
    explicit PinnedFile(const Text &path);
    ~PinnedFile();
    PinnedFile(const PinnedFile &) = delete;
    PinnedFile &operator=(const PinnedFile &) = delete;

private:
    Text m_path;
    int m_fd = -1;
};


} // namespace platform
