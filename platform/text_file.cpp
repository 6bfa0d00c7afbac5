/*
 * Reads a text file whole, decodes it from code page 936 and hands it out by characters or lines
 * from memory, so no descriptor stays with a TextFile after opening. One of the two open methods
 * has to come before any read; reads then advance a shared position, and fail once the text is
 * used up. PinnedFile objects keep descriptors in a process-wide map, which openForReading()
 * consults first, so a pinned path still yields the file opened at that time even if another has
 * since taken its name.
 */
#include "text_file.h"

#include "failure.h"
#include "native_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::int32_t numberForOpenError(const QString &path, int err)
{
    using namespace failure_number;
    // Both codes can also mean that a folder is missing, so the parent decides: "/a/b.txt" checks
    // "/a", "/b.txt" checks "/" and "b.txt" checks ".".
    if (err == ENOENT || err == ENOTDIR) {
        const QByteArray native = nativePath(path);
        const qsizetype slash = native.lastIndexOf('/');
        const QByteArray folder = slash > 0 ? native.left(slash) : QByteArray(slash == 0 ? "/" : ".");
        struct stat st{};
        return ::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) ? FileNotFound : PathFileAccessError;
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
std::map<QString, int> &pinnedFiles()
{
    static std::map<QString, int> files;
    return files;
}

// Opens without waiting for a writer (a FIFO) or a carrier (a device), and
// keeps only a regular file.
int openRegular(const QString &path)
{
    errno = 0;
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the calls that build the failure may change errno.
        const int err = errno;
        throw Failure(numberForOpenError(path, err),
                      path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(err)));
    }
    struct stat st{};
    // Asks about the open descriptor rather than the path, so the file checked is the very one
    // that gets read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(failure_number::PathFileAccessError, path + QLatin1String(": no regular file"));
    }
    return fd;
}

QByteArray readFrom(int fd, const QString &path)
{
    QByteArray bytes;
    char buffer[65536];
    for (off_t offset = 0;;) {
        // An explicit offset leaves the descriptor's own position alone, so a pinned file can be
        // read from its start again and again.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure(failure_number::DeviceIoError,
                          path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
        offset += n;
    }
}

} // namespace

PinnedFile::PinnedFile(const QString &path) : m_path(path)
{
    m_fd = openRegular(path);
    if (!pinnedFiles().emplace(m_path, m_fd).second) {
        // Pinned already: the older pin keeps its version.
        ::close(m_fd);
        // Marks this object as owning nothing, so its destructor leaves the entry alone; the pin
        // lasts as long as the older object.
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

void TextFile::openForReading(const QString &path)
{
    close();
    QByteArray bytes;
    // Found by the exact path string; another spelling of the same file is opened afresh.
    const auto pinned = pinnedFiles().find(path);
    if (pinned != pinnedFiles().end()) {
        bytes = readFrom(pinned->second, path);
    } else {
        const int fd = openRegular(path);
        // Only a descriptor opened here is closed here; a pinned one belongs to its PinnedFile.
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
    // Set after everything that can throw, so a failed open leaves the object closed.
    m_reading = true;
    m_path = path;
}

void TextFile::openText(const QString &text)
{
    close();
    m_text = text;
    m_pos = 0;
    m_reading = true;
    m_path.clear();
}

bool TextFile::atEnd() const
{
    // Also true for a closed file, whose text is empty.
    return m_pos >= m_text.size();
}

QString TextFile::readChars(qsizetype count)
{
    if (!m_reading)
        throw Failure(failure_number::BadFileNameOrNumber, m_path);
    // Subtracting from the length avoids the overflow that m_pos + count could hit. A request that
    // is too long consumes nothing, and a count of 0 is valid even at the end.
    if (count < 0 || m_text.size() - m_pos < count)
        throw Failure(failure_number::InputPastEndOfFile, m_path);
    QString chars = m_text.mid(m_pos, count);
    m_pos += count;
    return chars;
}

QChar TextFile::readChar()
{
    if (!m_reading)
        throw Failure(failure_number::BadFileNameOrNumber, m_path);
    if (atEnd())
        throw Failure(failure_number::InputPastEndOfFile, m_path);
    return m_text.at(m_pos++);
}

QString TextFile::readLine()
{
    if (!m_reading)
        throw Failure(failure_number::BadFileNameOrNumber, m_path);
    if (atEnd())
        throw Failure(failure_number::InputPastEndOfFile, m_path);
    // CR, CR LF and a lone LF each end a line: files written by Linux tools
    // end their lines in LF alone.
    qsizetype end = m_pos;
    // "a\r\n\nb" gives "a", an empty line and "b". A last line needs no line end, and a final line
    // end adds no empty line.
    while (end < m_text.size() && m_text.at(end) != QLatin1Char('\r') && m_text.at(end) != QLatin1Char('\n'))
        ++end;
    QString line = m_text.mid(m_pos, end - m_pos);
    m_pos = end;
    if (m_pos < m_text.size()) {
        const bool cr = m_text.at(m_pos) == QLatin1Char('\r');
        ++m_pos;
        // The LF is skipped only right after a CR, so two LFs still count as two line ends.
        if (cr && m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('\n'))
            ++m_pos;
    }
    return line;
}

void TextFile::close()
{
    // The path stays, so a read after closing can still name the file in its failure.
    m_reading = false;
    m_text.clear();
    m_pos = 0;
}

bool TextFile::isOpen() const
{
    return m_reading;
}

} // namespace platform
