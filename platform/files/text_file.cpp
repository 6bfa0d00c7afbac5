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

} // namespace

PinnedFile::PinnedFile(const Text &path) : m_path(path), m_text(decodeCp936(readSettingsFile(path)))
{
    // Pinned already: the older pin keeps its version.
    m_pinned = pinnedFiles().emplace(m_path, &m_text).second;
}

PinnedFile::~PinnedFile()
{
    if (m_pinned)
        pinnedFiles().erase(m_path);
}

void TextFile::openForReading(const Text &path)
{
    close();
    const auto pinned = pinnedFiles().find(path);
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
    if (count < 0 || m_text.size() - m_pos < static_cast<std::size_t>(count))
        throw Failure(failure_number::InputPastEndOfFile, toUtf8(m_path));
    Text chars = m_text.substr(m_pos, static_cast<std::size_t>(count));
    m_pos += static_cast<std::size_t>(count);
    return chars;
}

char16_t TextFile::readChar()
{
    if (!m_reading)
        throw Failure(failure_number::BadFileNameOrNumber, toUtf8(m_path));
    if (atEnd())
        throw Failure(failure_number::InputPastEndOfFile, toUtf8(m_path));
    return m_text[m_pos++];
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
    m_reading = false;
    m_text.clear();
    m_pos = 0;
}

} // namespace platform
