#include "text_file.h"

#include "failure.h"
#include "native_path.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// ICU's name for Windows code page 936 (GBK).
constexpr const char *kCodePage = "GBK";

bool isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::int32_t numberForOpenError(const QString &path, int err)
{
    using namespace failure_number;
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

// Bytes that are no character of the code page are kept as lone surrogates
// U+DC00 + byte, so that a file read and written again keeps every byte.
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isLead(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

bool isTrail(unsigned char b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

QString decodeByCharacter(const QByteArray &bytes)
{
    // Stateless: a lone lead byte must not stay pending and spoil the
    // characters decoded after it.
    QStringDecoder decoder(kCodePage, QStringConverter::Flag::Stateless);
    QStringEncoder encoder(kCodePage, QStringConverter::Flag::Stateless);
    QString text;
    text.reserve(bytes.size());
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char b = data[i];
        if (b < 0x80) {
            text.append(QChar(b));
            continue;
        }
        if (isLead(b) && i + 1 < n && isTrail(data[i + 1])) {
            const QByteArray pair(reinterpret_cast<const char *>(data + i), 2);
            const QString c = decoder(pair);
            if (c.size() == 1 && encoder(c) == pair) {
                text.append(c);
            } else {
                text.append(QChar(kEscapeBase + b));
                text.append(QChar(kEscapeBase + data[i + 1]));
            }
            ++i;
            continue;
        }
        const QByteArray one(1, static_cast<char>(b));
        const QString c = decoder(one);
        if (c.size() == 1 && encoder(c) == one)
            text.append(c);
        else
            text.append(QChar(kEscapeBase + b));
    }
    return text;
}

bool hasEscapes(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= kEscapeBase && c.unicode() <= kEscapeBase + 0xFF;
    });
}

} // namespace

QString decodeCp936(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    // The whole file at once, kept only when it encodes back to the same
    // bytes; otherwise character by character, escaping what does not.
    QStringDecoder decoder(kCodePage);
    QString text = decoder(bytes);
    if (!decoder.hasError() && !hasEscapes(text)) {
        QStringEncoder encoder(kCodePage);
        if (encoder(text) == bytes)
            return text;
    }
    return decodeByCharacter(bytes);
}

QByteArray encodeCp936(const QString &text)
{
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLatin1();
    QStringEncoder encoder(kCodePage);
    if (!hasEscapes(text))
        return encoder(text);
    QByteArray bytes;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        const char16_t u = end ? 0 : text.at(i).unicode();
        if (end || (u >= kEscapeBase && u <= kEscapeBase + 0xFF)) {
            if (i > runStart)
                bytes.append(encoder(QStringView(text).mid(runStart, i - runStart)));
            if (!end)
                bytes.append(static_cast<char>(u - kEscapeBase));
            runStart = i + 1;
        }
    }
    return bytes;
}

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
        const int err = errno;
        throw Failure(numberForOpenError(path, err),
                      path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(err)));
    }
    struct stat st{};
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
    return m_pos >= m_text.size();
}

QString TextFile::readChars(qsizetype count)
{
    if (!m_reading)
        throw Failure(failure_number::BadFileNameOrNumber, m_path);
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
    while (end < m_text.size() && m_text.at(end) != QLatin1Char('\r') && m_text.at(end) != QLatin1Char('\n'))
        ++end;
    QString line = m_text.mid(m_pos, end - m_pos);
    m_pos = end;
    if (m_pos < m_text.size()) {
        const bool cr = m_text.at(m_pos) == QLatin1Char('\r');
        ++m_pos;
        if (cr && m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('\n'))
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
