#include "text_file.h"

#include "failure.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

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
    if (err == ENOENT || err == ENOTDIR)
        return QFileInfo(path).dir().exists() ? FileNotFound : PathFileAccessError;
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

TextFile::~TextFile()
{
    // A file left open by a failure is abandoned: an unfinished replacement is
    // discarded, so the named file keeps its old content.
    if (auto *save = dynamic_cast<QSaveFile *>(m_out.get()))
        save->cancelWriting();
}

void TextFile::openForReading(const QString &path)
{
    close();
    QFile file(path);
    errno = 0;
    if (QFileInfo(path).isDir())
        throw Failure(failure_number::PathFileAccessError, path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(numberForOpenError(path, errno), path + QLatin1String(": ") + file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(failure_number::DeviceIoError, path + QLatin1String(": ") + file.errorString());
    m_text = decodeCp936(bytes);
    m_pos = 0;
    m_reading = true;
    m_path = path;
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

void TextFile::openForWriting(const QString &path, WriteMode mode)
{
    close();
    errno = 0;
    if (mode == WriteMode::ReplaceAtClose) {
        auto save = std::make_unique<QSaveFile>(path);
        // A file that may not be renamed over in place is still replaced, but
        // not atomically; refusing that keeps the promise of a whole file.
        save->setDirectWriteFallback(false);
        if (!save->open(QIODevice::WriteOnly))
            throw Failure(numberForOpenError(path, errno), path + QLatin1String(": ") + save->errorString());
        m_out = std::move(save);
    } else {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw Failure(numberForOpenError(path, errno), path + QLatin1String(": ") + file->errorString());
        m_out = std::move(file);
    }
    m_path = path;
}

void TextFile::throwWriteFailure() const
{
    const int err = errno;
    const QString detail = m_path + QLatin1String(": ") + (m_out ? m_out->errorString() : QString());
    if (err == ENOSPC || err == EFBIG || err == EDQUOT)
        throw Failure(failure_number::DiskFull, detail);
    throw Failure(failure_number::DeviceIoError, detail);
}

void TextFile::writeLine(const QString &text)
{
    if (!m_out)
        throw Failure(failure_number::BadFileNameOrNumber, m_path);
    QByteArray bytes = encodeCp936(text);
    bytes.append("\r\n", 2);
    errno = 0;
    if (m_out->write(bytes) != bytes.size())
        throwWriteFailure();
}

void TextFile::close()
{
    m_reading = false;
    m_text.clear();
    m_pos = 0;
    if (!m_out)
        return;
    auto out = std::move(m_out);
    errno = 0;
    if (auto *save = dynamic_cast<QSaveFile *>(out.get())) {
#ifdef Q_OS_UNIX
        // The new file is created by whoever saves; it keeps the old file's
        // owner and group where the system allows, so that a folder shared by
        // a group stays writable for that group.
        struct stat old{};
        if (::stat(QFile::encodeName(m_path).constData(), &old) == 0 && save->handle() >= 0
            && ::fchown(save->handle(), old.st_uid, old.st_gid) != 0
            && ::fchown(save->handle(), static_cast<uid_t>(-1), old.st_gid) != 0) {
            // Not allowed to keep either: the file belongs to the saver.
        }
#endif
        // commit() renames even when writing out its buffer fails (it only
        // checks the writes that bypassed the buffer), so the buffer is
        // written first: a short file must never replace the old one.
        if (!save->flush()) {
            const int err = errno;
            save->cancelWriting();
            save->commit();
            m_out = std::move(out);
            errno = err;
            throwWriteFailure();
        }
        // QSaveFile syncs before the rename.
        if (!save->commit()) {
            m_out = std::move(out);
            throwWriteFailure();
        }
    } else {
        auto *file = static_cast<QFile *>(out.get());
        if (!file->flush()) {
            m_out = std::move(out);
            throwWriteFailure();
        }
        file->close();
    }
}

bool TextFile::isOpen() const
{
    return m_reading || m_out != nullptr;
}

} // namespace platform
