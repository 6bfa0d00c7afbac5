// Ini_Write on arbitrary file bytes, keys and values. Afterwards:
// - the file and System.tmp hold the same bytes, every line ending in CR LF;
// - every line of the old file that is not a line of the key is still there,
//   in its order, and nothing else was added but the key's new line;
// - the first line of the key after the section's header is the new line;
// - where the reader can reach that line, Ini_Read returns the new value
//   without a box.
//
// Input layout (FuzzedDataProvider): section, key and value as backslash-ended
// texts at the front, the file bytes behind them.

#include "fuzz_support.h"

#include "common/pub_ini.h"
#include "platform/failure.h"
#include "platform/message_box.h"
#include "platform/text_file.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

namespace {

using alarmfuzz::visible;

// The reader's notion of a key line: the text before the first "=" is the
// key, letter case ignored the way the reader ignores it (a plain toLower
// would make two different undecodable bytes equal).
bool isKeyLine(const QString &line, const QString &key)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq == key.size() && common::caselessForm(line.left(eq)) == common::caselessForm(key);
}

bool isHeaderLine(const QString &line, const QString &section)
{
    return common::caselessForm(line.trimmed()) == QLatin1Char('[') + common::caselessForm(section) + QLatin1Char(']');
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

// True when the reader's section search, scanning from the start of the file,
// arrives at the header that starts at `headerStart` and no earlier match.
bool readerReachesHeader(const QString &text, qsizetype headerStart, const QString &section)
{
    const QString wanted = common::caselessForm(section);
    qsizetype i = text.indexOf(QLatin1Char('['));
    while (i >= 0 && i < headerStart) {
        const qsizetype close = text.indexOf(QLatin1Char(']'), i + 1);
        if (close < 0 || close >= headerStart)
            return false; // that bracket swallows the header
        if (common::caselessForm(text.mid(i + 1, close - i - 1)) == wanted)
            return false; // an earlier match
        i = text.indexOf(QLatin1Char('['), close + 1);
    }
    return i == headerStart;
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
    QString section = platform::decodeCp936(QByteArray::fromStdString(in.ConsumeRandomLengthString(24))).trimmed();
    QString key = platform::decodeCp936(QByteArray::fromStdString(in.ConsumeRandomLengthString(24)));
    // A value of one line: its CRs and LFs go before decoding, so that no byte
    // meets a new neighbour that it would pair with.
    QString value = platform::decodeCp936(
        QByteArray::fromStdString(in.ConsumeRandomLengthString(48)).replace("\r", "").replace("\n", ""));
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
        common::Ini_Write(path, section, key, value, tmpPath);
    } catch (const platform::Failure &f) {
        alarmfuzz::fail("Ini_Write failed on a writable file", QString::number(f.number()) + QLatin1Char(' ') + f.detail());
    }

    const QByteArray newBytes = alarmfuzz::readBytes(path);
    ALARM_FUZZ_CHECK(newBytes == alarmfuzz::readBytes(tmpPath), QStringLiteral("System.tmp differs from Set.ini"));
    ALARM_FUZZ_CHECK(newBytes.isEmpty() || newBytes.endsWith("\r\n"), QString::fromLatin1(newBytes.right(8).toHex()));
    for (qsizetype i = newBytes.indexOf('\r'); i >= 0; i = newBytes.indexOf('\r', i + 1))
        ALARM_FUZZ_CHECK(i + 1 < newBytes.size() && newBytes.at(i + 1) == '\n', QStringLiteral("lone CR"));

    const QString oldText = platform::decodeCp936(oldBytes);
    const QString newText = platform::decodeCp936(newBytes);
    const QStringList before = alarmfuzz::splitLines(oldText);
    const QStringList after = alarmfuzz::splitLines(newText);
    const QString keyLine = key + QLatin1Char('=') + value;

    // Nothing lost, nothing moved, nothing added but lines of the key, and
    // those are the new line.
    ALARM_FUZZ_CHECK(withoutKeyLines(before, key) == withoutKeyLines(after, key),
                     report(QStringLiteral("other lines changed"), section, key, value, before, after));
    const bool hadHeader = std::any_of(before.cbegin(), before.cend(),
                                       [&](const QString &l) { return isHeaderLine(l, section); });
    if (!hadHeader) {
        ALARM_FUZZ_CHECK(before == after, report(QStringLiteral("rewritten without a header"), section, key, value,
                                                 before, after));
        return 0;
    }
    for (qsizetype i = 0, j = 0; j < after.size(); ++j) {
        if (!isKeyLine(after[j], key))
            continue;
        // Each key line left is an old one kept as it was or the new line.
        while (i < before.size() && !isKeyLine(before[i], key))
            ++i;
        const bool keptOld = i < before.size() && before[i] == after[j];
        ALARM_FUZZ_CHECK(keptOld || after[j] == keyLine,
                         report(QStringLiteral("a key line that is neither old nor new"), section, key, value, before,
                                after));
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

    // The reader finds the line when it reaches exactly this header (written
    // alone on its line, so that the two characters it skips are the CR LF)
    // and the key line starts a key text: directly after the header, or after
    // a line holding "=".
    qsizetype headerStart = 0;
    for (qsizetype i = 0; i < header; ++i)
        headerStart += after[i].size() + 2;
    const bool headerAlone = after[header].size() == section.size() + 2;
    const bool keyStartsText = keyAt == header + 1 || after[keyAt - 1].contains(QLatin1Char('='));
    if (!headerAlone || !keyStartsText || !readerReachesHeader(newText, headerStart, section))
        return 0;

    int boxes = 0;
    platform::setBoxResponder([&boxes](const platform::BoxRequest &) {
        ++boxes;
        return platform::box_result::Abort;
    });
    const QString read = common::Ini_Read(path, section, key);
    platform::setBoxResponder({});
    ALARM_FUZZ_CHECK(boxes == 0 && read == value,
                     report(QStringLiteral("the reader does not return the new value: [%1], %2 boxes")
                                .arg(visible(read))
                                .arg(boxes),
                            section, key, value, before, after));
    return 0;
}
