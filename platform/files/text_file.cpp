#include "platform/files/text_file.h"

#include "platform/failure/failure.h"
#include "platform/files/native_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::int32_t numberForOpenError(const Text &path, int err)
{
    using namespace failure_number;
    if (err == ENOENT || err == ENOTDIR) {
        const Bytes native = nativePath(path);
        const std::size_t slash = native.rfind('/');
        const Bytes folder =
            slash != Bytes::npos && slash > 0 ? native.substr(0, slash) : Bytes(slash == 0 ? "/" : ".");
        struct stat st{};
        return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? FileNotFound : PathFileAccessError;
    }
    if (err == EACCES || err == EPERM || err == EROFS)
        return PermissionDenied;
    return PathFileAccessError;
}

} // namespace

TextFile::TextFile() = default;

TextFile::~TextFile() = default;

namespace {

// The files pinned by PinnedFile objects, by the path they were pinned under.
std::map<Text, int> &pinnedFiles()
{
    static std::map<Text, int> files;
    return files;
}

// Opens without waiting for a writer (a FIFO) or a carrier (a device), and
// keeps only a regular file.
int openRegular(const Text &path)
{
    errno = 0;
    const int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw Failure(numberForOpenError(path, err), toUtf8(path) + ": " + std::strerror(err));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(failure_number::PathFileAccessError, toUtf8(path) + ": no regular file");
    }
    return fd;
}

Bytes readFrom(int fd, const Text &path)
{
    Bytes bytes;
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure(failure_number::DeviceIoError, toUtf8(path) + ": " + std::strerror(errno));
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

} // namespace

PinnedFile::PinnedFile(const Text &path) : m_path(path)
{
    m_fd = openRegular(path);
    if (!pinnedFiles().emplace(m_path, m_fd).second) {
        // Pinned already: the older pin keeps its version.
        ::close(m_fd);
        m_fd = -1;
    }
}

PinnedFile::~PinnedFile()
{
    if (m_fd < 0)
        return;
    pinnedFiles().erase(m_path);
    ::close(m_fd);
}

void TextFile::openForReading(const Text &path)
{
    close();
    Bytes bytes;
    const auto pinned = pinnedFiles().find(path);
    if (pinned != pinnedFiles().end()) {
        bytes = readFrom(pinned->second, path);
    } else {
        const int fd = openRegular(path);
        try {
            bytes = readFrom(fd, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    m_text = decodeCp936(bytes);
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

bool TextFile::isOpen() const
{
    return m_reading;
}

} // namespace platform
