#pragma once

// Shared helpers of the fuzz targets: a scratch folder in memory where there is
// one (every input is written to a real file), reporting a broken property,
// and well-formed Set.ini files whose content is known by construction.
// The properties are stated on Qt's types; the core is called through the
// toolkit's bridges (platform/qt/toolkit.h).

#include "platform/text/cp936.h"
#include "platform/qt/toolkit.h"
#include "platform/services/services.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

namespace alarmfuzz {

using platform::fromQString;
using platform::toQString;

// Code page 936 between Qt's types, as Set.ini's bytes are read and written.
inline QString decode(const QByteArray &bytes)
{
    return toQString(platform::decodeCp936(platform::fromQByteArray(bytes)));
}

inline QByteArray encode(const QString &text)
{
    return platform::toQByteArray(platform::encodeCp936(fromQString(text)));
}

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

// Lines of a text as a reader of Set.ini sees them, stated as the rule
// itself (CR LF, a lone CR and a lone LF each end a line; a last line without
// a line end is a line), not as the reader's loop.
inline QStringList linesOf(const QString &text)
{
    QString oneEnd = text;
    oneEnd.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = oneEnd.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the text ended in a line end, or was empty
    return lines;
}

// A well-formed Set.ini made from fuzz input: "[section]" on the first line,
// then one line "key=value" per key, nothing between them, each key once. The
// line ends vary (CR LF or LF after the header, CR LF, LF or CR after a key
// line) and the last line may have none. What the file holds is known by
// construction, so a reader or writer can be checked against it without
// restating their rules.
struct GeneratedIni
{
    QByteArray section;                                     // ASCII: a header that no code-page-936 pair can swallow
    std::vector<std::pair<QByteArray, QByteArray>> entries; // key bytes, value bytes
    QByteArray bytes;

    QString sectionText() const { return QString::fromLatin1(section); }
};

// Bytes of `raw` without those in `banned`.
inline QByteArray without(QByteArray raw, const char *banned)
{
    for (const char *b = banned; *b; ++b)
        raw.replace(*b, QByteArray());
    return raw;
}

inline GeneratedIni generateIni(FuzzedDataProvider &in, int maxKeys)
{
    GeneratedIni ini;
    QByteArray section;
    for (const char c : in.ConsumeRandomLengthString(16)) {
        if (c >= 0x21 && c <= 0x7E && c != '[' && c != ']' && c != '=')
            section.append(c);
    }
    ini.section = section.isEmpty() ? QByteArray("System") : section;
    ini.bytes = '[' + ini.section + ']' + (in.ConsumeBool() ? "\r\n" : "\n");
    const int count = in.ConsumeIntegralInRange<int>(1, maxKeys);
    for (int i = 0; i < count; ++i) {
        // The index makes each key its own whatever the letter case; a digit is
        // never the second byte of a pair, so it stays a character of its own.
        const QByteArray key =
            without(QByteArray::fromStdString(in.ConsumeRandomLengthString(12)), "=\r\n") + '_' + QByteArray::number(i);
        const QByteArray value = without(QByteArray::fromStdString(in.ConsumeRandomLengthString(24)), "\r\n");
        ini.entries.emplace_back(key, value);
        ini.bytes += key + '=' + value;
        static const char *const ends[] = {"\r\n", "\n", "\r"};
        const bool last = i + 1 == count;
        // An empty value at the very end would leave the reader no line to read.
        if (!last || value.isEmpty() || in.ConsumeBool())
            ini.bytes += ends[in.ConsumeIntegralInRange<int>(0, 2)];
    }
    return ini;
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

// The services the reader is handed: each box answered by `answer`; no wait,
// no log, and the test program's own folder and name.
class AnsweredBoxes final : public platform::Services
{
public:
    explicit AnsweredBoxes(std::function<int(const platform::BoxRequest &)> answer) : m_answer(std::move(answer)) {}

    int showBox(const platform::BoxRequest &request) override { return m_answer(request); }
    void wait(std::chrono::milliseconds) override {}
    void journal(platform::JournalLevel, std::string_view) override {}
    platform::Text programFolder() const override { return m_system.programFolder(); }
    platform::Text programName() const override { return m_system.programName(); }

private:
    std::function<int(const platform::BoxRequest &)> m_answer;
    platform::SystemServices m_system;
};

} // namespace alarmfuzz
