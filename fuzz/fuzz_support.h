#pragma once

// Shared helpers of the fuzz targets: a scratch folder in memory where there is
// one (every input is written to a real file), and reporting a broken property.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace alarmfuzz {

inline QString scratchFolder()
{
    static std::unique_ptr<QTemporaryDir> dir = [] {
        QString base = qEnvironmentVariable("ALARM_FUZZ_TMP");
        if (base.isEmpty() && QFileInfo(QStringLiteral("/dev/shm")).isWritable())
            base = QStringLiteral("/dev/shm"); // tmpfs: no disk syncs per input
        if (base.isEmpty())
            base = QDir::tempPath();
        auto d = std::make_unique<QTemporaryDir>(base + QStringLiteral("/alarm-fuzz-XXXXXX"));
        if (!d->isValid()) {
            std::fprintf(stderr, "cannot create a scratch folder under %s\n", qPrintable(base));
            std::abort();
        }
        return d;
    }();
    return dir->path();
}

inline QString scratchFile(const QString &name)
{
    return QDir(scratchFolder()).filePath(name);
}

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
}

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A broken property is a crash, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "PROPERTY BROKEN: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

#define ALARM_FUZZ_CHECK(cond, detail)                                                                                 \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::alarmfuzz::fail(#cond, (detail));                                                                        \
    } while (0)

// Where the line that starts at `pos` ends: the next CR or LF, or the end.
inline qsizetype lineEnd(const QString &text, qsizetype pos)
{
    while (pos < text.size() && text.at(pos) != QLatin1Char('\r') && text.at(pos) != QLatin1Char('\n'))
        ++pos;
    return pos;
}

// Past the line end at `end`: CR LF as one, else the one CR or LF.
inline qsizetype afterLineEnd(const QString &text, qsizetype end)
{
    if (end >= text.size())
        return end;
    if (text.at(end) == QLatin1Char('\r') && end + 1 < text.size() && text.at(end + 1) == QLatin1Char('\n'))
        return end + 2;
    return end + 1;
}

// Lines as the text-file primitives read them: CR, CR LF or a lone LF ends a
// line, a last line without line end is a line.
inline QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype end = lineEnd(text, pos);
        lines.append(text.mid(pos, end - pos));
        pos = afterLineEnd(text, end);
    }
    return lines;
}

// Shows texts with their control characters visible, for reports.
inline QString visible(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c.unicode() < 0x20 || (c.unicode() >= 0xDC00 && c.unicode() <= 0xDCFF))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace alarmfuzz
