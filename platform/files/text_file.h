#pragma once

#include "platform/text/cp936.h"

#include <cstddef>

namespace platform {

// A sequential text file in code page 936, with exactly the primitives the
// configuration code is written against: a double-byte character counts as one
// character, also one that the system's tables lack (a user-defined one: its
// lead and trail byte, kept as escapes, count as one character here), CR and
// LF are ordinary characters for readChars(), and a line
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

    // Reads the whole file in one reading (readSettingsFile(): links only of
    // root or of the reader, nothing opened that is no regular file, nothing
    // larger than kSettingsSizeLimit); a file pinned by a PinnedFile gives
    // its pinned version instead.
    void openForReading(const Text &path);
    // Reads `text` as if it were the decoded content of a file.
    void openText(Text text);
    bool atEnd() const;
    Text readChars(std::ptrdiff_t count);
    // readChars(1) without building a text: a view of the file's text that
    // lasts until it is opened again or closed.
    TextView readChar();
    Text readLine();

    // Closing a file that is not open does nothing.
    void close();

private:
    Text m_text;
    std::size_t m_pos = 0;
    bool m_reading = false;
    Text m_path;
};

// Keeps one version of a file for every read of it while the object lives:
// the file is read once, whole, when the object is made, and each
// TextFile::openForReading of the same path then reads that version. So all
// reads of one run see one content, whether a save renames a new file into
// place or a tool rewrites the file in place, and no run waits for a save.
// Throws platform::Failure as readSettingsFile() does.
class PinnedFile
{
public:
    explicit PinnedFile(const Text &path);
    ~PinnedFile();
    PinnedFile(const PinnedFile &) = delete;
    PinnedFile &operator=(const PinnedFile &) = delete;

private:
    Text m_path;
    Text m_text;
    bool m_pinned = false;
};

} // namespace platform
