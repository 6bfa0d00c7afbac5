#include "platform/files/text_file.h"

#include "platform/failure/failure.h"
#include "platform/files/settings_save.h"

#include <map>
#include <utility>

namespace platform {

TextFile::TextFile() = default;

TextFile::~TextFile() = default;

namespace {

// The versions pinned by PinnedFile objects, by the path they were pinned
// under.
std::map<Text, const Text *> &pinnedFiles()
{
    static std::map<Text, const Text *> files;
    return files;
}

// A double-byte character of the code page that has no character of its own
// here (a user-defined one, say) is decoded as the escapes of its lead and
// trail byte; it still counts as one character, as on the original platform
// and on Windows, whose tables map it.
bool isLeadEscape(char16_t unit)
{
    return unit >= escapedByte(0x81) && unit <= escapedByte(0xFE);
}

bool isTrailEscape(char16_t unit)
{
    return unit >= escapedByte(0x40) && unit <= escapedByte(0xFE) && unit != escapedByte(0x7F);
}

// The units of the character at `pos` (before the end of `text`).
std::size_t unitsAt(const Text &text, std::size_t pos)
{
    return isLeadEscape(text[pos]) && pos + 1 < text.size() && isTrailEscape(text[pos + 1]) ? 2 : 1;
}

} // namespace

// The file is read before the map entry is made, so a read that throws leaves no pin behind. The
// map holds the address of m_text, not a copy, so the object must stay where it is while pinned.
PinnedFile::PinnedFile(const Text &path) : m_path(path), m_text(decodeCp936(readSettingsFile(path)))
{
    // Pinned already: the older pin keeps its version.
    m_pinned = pinnedFiles().emplace(m_path, &m_text).second;
}

PinnedFile::~PinnedFile()
{
    // An object that found the path already pinned must not remove the older pin's entry.
    if (m_pinned)
        pinnedFiles().erase(m_path);
}

void TextFile::openForReading(const Text &path)
{
    // Closed first, so that a read that throws below leaves the object closed instead of serving
    // the previous text.
    close();
    const auto pinned = pinnedFiles().find(path);
    // The pinned text is copied, so the pin may end while this object is still reading.
    m_text = pinned != pinnedFiles().end() ? *pinned->second : decodeCp936(readSettingsFile(path));
    m_pos = 0;
    m_reading = true;
    m_path = path;
}

void TextFile::openText(Text text)
{
    close();
    m_text = std::move(text);
    m_pos = 0;
    m_reading = true;
    m_path.clear();
}

bool TextFile::atEnd() const
{
    return m_pos >= m_text.size();
}

Text TextFile::readChars(std::ptrdiff_t count)
{
    if (!m_reading)
        throw Failure(failure_number::BadFileNameOrNumber, toUtf8(m_path));
    if (count < 0)
        throw Failure(failure_number::InputPastEndOfFile, toUtf8(m_path));
    std::size_t end = m_pos;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        if (end >= m_text.size())
            throw Failure(failure_number::InputPastEndOfFile, toUtf8(m_path));
        end += unitsAt(m_text, end);
    }
    Text chars = m_text.substr(m_pos, end - m_pos);
    m_pos = end;
    return chars;
}

TextView TextFile::readChar()
{
    if (!m_reading)
        throw Failure(failure_number::BadFileNameOrNumber, toUtf8(m_path));
    if (atEnd())
        throw Failure(failure_number::InputPastEndOfFile, toUtf8(m_path));
    const std::size_t units = unitsAt(m_text, m_pos);
    const TextView character = TextView(m_text).substr(m_pos, units);
    m_pos += units;
    return character;
}

Text TextFile::readLine()
{
    if (!m_reading)
        throw Failure(failure_number::BadFileNameOrNumber, toUtf8(m_path));
    if (atEnd())
        throw Failure(failure_number::InputPastEndOfFile, toUtf8(m_path));
    // CR, CR LF and a lone LF each end a line: files written by Linux tools
    // end their lines in LF alone.
    const std::size_t found = m_text.find_first_of(u"\r\n", m_pos);
    // The last line may lack an end: "ab\r\ncd" gives "ab" and moves to 4, then gives "cd" and
    // moves to 6, the end.
    const std::size_t end = found == Text::npos ? m_text.size() : found;
    Text line = m_text.substr(m_pos, end - m_pos);
    m_pos = end;
    if (m_pos < m_text.size()) {
        const bool cr = m_text[m_pos] == u'\r';
        ++m_pos;
        if (cr && m_pos < m_text.size() && m_text[m_pos] == u'\n')
            ++m_pos;
    }
    return line;
}

void TextFile::close()
{
    // m_path is kept, so a read after closing still names the file in its Failure.
    m_reading = false;
    m_text.clear();
    m_pos = 0;
}

} // namespace platform
