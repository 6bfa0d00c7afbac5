// Ini_Write on arbitrary file bytes, keys and values. Afterwards:
// - the file and System.tmp hold the same bytes, every line ending in CR LF;
// - every line of the old file that is not a line of the key is still there,
//   in its order, and nothing else was added but the key's new line;
// - the first line of the key after the section's header is the new line.
// The same input also makes a well-formed file: written into, it reads back
// what was written and what it was made with.
//
// Input layout (FuzzedDataProvider): section, key and value as backslash-ended
// texts at the front, the file bytes behind them.

#include "fuzz_support.h"

#include "common/pub_ini.h"
#include "platform/failure/failure.h"
#include "platform/boxes/message_box.h"
#include "platform/files/text_file.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

namespace {

using alarmfuzz::decode;
using alarmfuzz::fromQString;
using alarmfuzz::toQString;
using alarmfuzz::visible;

QString iniRead(platform::Services &services, const QString &path, const QString &section, const QString &key)
{
    return toQString(common::Ini_Read(services, fromQString(path), fromQString(section), fromQString(key)));
}

void iniWrite(const QString &path, const QString &section, const QString &key, const QString &value,
              const QString &tmpPath)
{
    common::Ini_Write(fromQString(path), fromQString(section), fromQString(key), fromQString(value),
                      fromQString(tmpPath));
}

QString failureText(const platform::Failure &f)
{
    return QString::number(f.number()) + QLatin1Char(' ') + QString::fromStdString(f.detail());
}

// The reader's notion of a key line: the text before the first "=" is the
// key, letter case ignored the way the reader ignores it (a plain toLower
// would make two different undecodable bytes equal).
bool isKeyLine(const QString &line, const QString &key)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq == key.size() &&
           platform::lowerCase(fromQString(QStringView(line).left(eq))) == platform::lowerCase(fromQString(key));
}

bool isHeaderLine(const QString &line, const QString &section)
{
    return platform::lowerCase(fromQString(line.trimmed())) == u"[" + platform::lowerCase(fromQString(section)) + u"]";
}

QStringList withoutKeyLines(const QStringList &lines, const QString &key)
{
    QStringList kept;
    for (const QString &line : lines) {
        if (!isKeyLine(line, key))
            kept.append(line);
    }
    return kept;
}

// Writing into a well-formed file (fuzz_support.h) one of its keys or a new
// one: a read after the write returns what was written, every other key
// still reads what the file was made with, and no box comes up. Writing the
// same again changes no byte.
void checkReadAfterWrite(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const alarmfuzz::GeneratedIni ini = alarmfuzz::generateIni(in, 6);
    const int which = in.ConsumeIntegralInRange<int>(0, static_cast<int>(ini.entries.size()));
    const QByteArray keyBytes =
        which < static_cast<int>(ini.entries.size())
            ? ini.entries[which].first
            : alarmfuzz::without(QByteArray::fromStdString(in.ConsumeRandomLengthString(12)), "=\r\n") + "_new";
    const QString key = decode(keyBytes);
    const QString value =
        decode(alarmfuzz::without(QByteArray::fromStdString(in.ConsumeRandomLengthString(24)), "\r\n"));

    const QString path = alarmfuzz::scratchFile(QStringLiteral("Generated.ini"));
    const QString tmpPath = alarmfuzz::scratchFile(QStringLiteral("Generated.tmp"));
    alarmfuzz::writeBytes(path, ini.bytes);
    const QString made = visible(decode(ini.bytes));
    try {
        iniWrite(path, ini.sectionText(), key, value, tmpPath);
    } catch (const platform::Failure &f) {
        alarmfuzz::fail("Ini_Write failed on a writable file", failureText(f));
    }
    const QByteArray written = alarmfuzz::readBytes(path);

    int boxes = 0;
    alarmfuzz::AnsweredBoxes services([&boxes](const platform::BoxRequest &) {
        ++boxes;
        return platform::box_result::Abort;
    });
    const QString read = iniRead(services, path, ini.sectionText(), key);
    ALARM_FUZZ_CHECK(boxes == 0 && read == value,
                     QStringLiteral("made [%1], wrote [%2]=[%3]: read [%4] after %5 boxes from [%6]")
                         .arg(made, visible(key), visible(value), visible(read))
                         .arg(boxes)
                         .arg(visible(decode(written))));
    for (const auto &[otherKey, otherValue] : ini.entries) {
        if (otherKey == keyBytes)
            continue;
        const QString other = iniRead(services, path, ini.sectionText(), decode(otherKey));
        ALARM_FUZZ_CHECK(boxes == 0 && other == decode(otherValue),
                         QStringLiteral("made [%1], wrote [%2]: key [%3] now reads [%4]")
                             .arg(made, visible(key), visible(decode(otherKey)), visible(other)));
    }

    iniWrite(path, ini.sectionText(), key, value, tmpPath);
    ALARM_FUZZ_CHECK(alarmfuzz::readBytes(path) == written, QStringLiteral("a second equal write changed the file"));
}

QString report(const QString &what, const QString &section, const QString &key, const QString &value,
               const QStringList &before, const QStringList &after)
{
    QString out = what + QStringLiteral("\nsection [%1] key [%2] value [%3]\nbefore:\n")
                             .arg(visible(section), visible(key), visible(value));
    for (const QString &l : before)
        out += QStringLiteral("  |%1|\n").arg(visible(l));
    out += QStringLiteral("after:\n");
    for (const QString &l : after)
        out += QStringLiteral("  |%1|\n").arg(visible(l));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    QString section = toQString(platform::decodeCp936(in.ConsumeRandomLengthString(24))).trimmed();
    QString key = toQString(platform::decodeCp936(in.ConsumeRandomLengthString(24)));
    // A value of one line: its CRs and LFs go before decoding, so that no byte
    // meets a new neighbour that it would pair with.
    QString value =
        decode(QByteArray::fromStdString(in.ConsumeRandomLengthString(48)).replace("\r", "").replace("\n", ""));
    const QByteArray oldBytes = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());

    // What callers can pass at all: a section name that can form a header line
    // of its own, a key that is a key (no "=", one line).
    const auto hasAny = [](const QString &text, const QString &chars) {
        return std::any_of(chars.cbegin(), chars.cend(), [&text](QChar c) { return text.contains(c); });
    };
    if (section.isEmpty() || hasAny(section, QStringLiteral("[]=\r\n")))
        section = QStringLiteral("System");
    if (key.isEmpty() || hasAny(key, QStringLiteral("=\r\n")))
        key = QStringLiteral("Com");

    const QString path = alarmfuzz::scratchFile(QStringLiteral("Set.ini"));
    const QString tmpPath = alarmfuzz::scratchFile(QStringLiteral("System.tmp"));
    alarmfuzz::writeBytes(path, oldBytes);

    try {
        iniWrite(path, section, key, value, tmpPath);
    } catch (const platform::Failure &f) {
        alarmfuzz::fail("Ini_Write failed on a writable file", failureText(f));
    }

    const QByteArray newBytes = alarmfuzz::readBytes(path);
    ALARM_FUZZ_CHECK(newBytes == alarmfuzz::readBytes(tmpPath), QStringLiteral("System.tmp differs from Set.ini"));
    ALARM_FUZZ_CHECK(newBytes.isEmpty() || newBytes.endsWith("\r\n"), QString::fromLatin1(newBytes.right(8).toHex()));
    for (qsizetype i = newBytes.indexOf('\r'); i >= 0; i = newBytes.indexOf('\r', i + 1))
        ALARM_FUZZ_CHECK(i + 1 < newBytes.size() && newBytes.at(i + 1) == '\n', QStringLiteral("lone CR"));

    const QString oldText = decode(oldBytes);
    const QString newText = decode(newBytes);
    const QStringList before = alarmfuzz::linesOf(oldText);
    const QStringList after = alarmfuzz::linesOf(newText);
    const QString keyLine = key + QLatin1Char('=') + value;

    // Nothing lost, nothing moved, nothing added but lines of the key, and
    // those are the new line.
    ALARM_FUZZ_CHECK(withoutKeyLines(before, key) == withoutKeyLines(after, key),
                     report(QStringLiteral("other lines changed"), section, key, value, before, after));
    const bool hadHeader =
        std::any_of(before.cbegin(), before.cend(), [&](const QString &l) { return isHeaderLine(l, section); });
    if (!hadHeader) {
        ALARM_FUZZ_CHECK(before == after,
                         report(QStringLiteral("rewritten without a header"), section, key, value, before, after));
        checkReadAfterWrite(data, size);
        return 0;
    }
    for (qsizetype i = 0, j = 0; j < after.size(); ++j) {
        if (!isKeyLine(after[j], key))
            continue;
        // Each key line left is an old one kept as it was or the new line.
        while (i < before.size() && !isKeyLine(before[i], key))
            ++i;
        const bool keptOld = i < before.size() && before[i] == after[j];
        ALARM_FUZZ_CHECK(
            keptOld || after[j] == keyLine,
            report(QStringLiteral("a key line that is neither old nor new"), section, key, value, before, after));
        if (i < before.size())
            ++i;
    }

    qsizetype header = 0;
    while (header < after.size() && !isHeaderLine(after[header], section))
        ++header;
    ALARM_FUZZ_CHECK(header < after.size(), report(QStringLiteral("header lost"), section, key, value, before, after));
    qsizetype keyAt = header + 1;
    while (keyAt < after.size() && !isKeyLine(after[keyAt], key))
        ++keyAt;
    ALARM_FUZZ_CHECK(keyAt < after.size() && after[keyAt] == keyLine,
                     report(QStringLiteral("the key's first line after the header is not the new line"), section, key,
                            value, before, after));

    checkReadAfterWrite(data, size);
    return 0;
}
