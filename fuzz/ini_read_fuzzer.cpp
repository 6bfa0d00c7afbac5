// Ini_Read on arbitrary file bytes, sections and keys, with the reader's boxes
// answered Retry or Ignore a few times and then Abort: no box after Abort, a
// value read without a box stands in the file after its key. The same input
// also makes a well-formed file (fuzz_support.h), whose values the reader
// must return as they were made; and the file's bytes survive a decode and
// encode unchanged.
//
// Input layout (FuzzedDataProvider): section and key as backslash-ended texts
// at the front, the answers taken from the back, the file bytes in between.

#include "fuzz_support.h"

#include "common/pub_ini.h"
#include "platform/boxes/message_box.h"
#include "platform/files/text_file.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

namespace {

using alarmfuzz::decode;
using alarmfuzz::fromQString;
using alarmfuzz::toQString;

constexpr int kMaxScriptedAnswers = 6;

QString iniRead(platform::Services &services, const QString &path, const QString &section, const QString &key)
{
    return toQString(common::Ini_Read(services, fromQString(path), fromQString(section), fromQString(key)));
}

// True when `text` holds key, "=", result and then CR, LF or the end, as the
// returned value of a successful read must stand in the file.
bool standsAsValue(const QString &text, const QString &key, const QString &result)
{
    const platform::Text wantedKey = platform::lowerCase(fromQString(key));
    for (qsizetype eq = text.indexOf(QLatin1Char('=')); eq >= 0; eq = text.indexOf(QLatin1Char('='), eq + 1)) {
        const qsizetype start = eq - key.size();
        if (start < 0 || platform::lowerCase(fromQString(QStringView(text).mid(start, key.size()))) != wantedKey)
            continue;
        if (QStringView(text).mid(eq + 1, result.size()) != result)
            continue;
        const qsizetype after = eq + 1 + result.size();
        if (after == text.size() || text.at(after) == QLatin1Char('\r') || text.at(after) == QLatin1Char('\n'))
            return true;
    }
    return false;
}

// The text with the letter case of its ASCII letters turned round.
QString otherCase(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 0x20);
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 0x20);
    }
    return out;
}

// Ini_Read on a well-formed file returns each value the file was made with,
// whatever the letter case of section and key, and shows no box.
void checkGeneratedFile(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const alarmfuzz::GeneratedIni ini = alarmfuzz::generateIni(in, 6);
    const QString path = alarmfuzz::scratchFile(QStringLiteral("Generated.ini"));
    alarmfuzz::writeBytes(path, ini.bytes);
    int boxes = 0;
    alarmfuzz::AnsweredBoxes services([&boxes](const platform::BoxRequest &) {
        ++boxes;
        return platform::box_result::Abort;
    });
    for (const auto &[keyBytes, valueBytes] : ini.entries) {
        const QString key = decode(keyBytes);
        const QString expected = decode(valueBytes);
        for (const bool swapped : {false, true}) {
            const QString section = swapped ? otherCase(ini.sectionText()) : ini.sectionText();
            const QString asked = swapped ? otherCase(key) : key;
            const QString read = iniRead(services, path, section, asked);
            ALARM_FUZZ_CHECK(boxes == 0 && read == expected,
                             QStringLiteral("file [%1]\nsection [%2] key [%3]: got [%4] after %5 boxes, made with [%6]")
                                 .arg(alarmfuzz::visible(decode(ini.bytes)), alarmfuzz::visible(section),
                                      alarmfuzz::visible(asked), alarmfuzz::visible(read))
                                 .arg(boxes)
                                 .arg(alarmfuzz::visible(expected)));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const QString section = toQString(platform::decodeCp936(in.ConsumeRandomLengthString(24)));
    const QString key = toQString(platform::decodeCp936(in.ConsumeRandomLengthString(24)));
    std::vector<int> answers(in.ConsumeIntegralInRange<int>(0, kMaxScriptedAnswers));
    for (int &a : answers)
        a = in.PickValueInArray(
            {platform::box_result::Retry, platform::box_result::Ignore, platform::box_result::Abort});
    const QByteArray bytes = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());

    const QString path = alarmfuzz::scratchFile(QStringLiteral("Set.ini"));
    alarmfuzz::writeBytes(path, bytes);

    std::size_t shown = 0;
    bool abortGiven = false;
    bool returned = false;
    int kindOfBox = 0; // of the first box: 1 the section box, 2 the key box
    alarmfuzz::AnsweredBoxes services([&](const platform::BoxRequest &request) {
        if (shown == 0)
            kindOfBox = request.style == platform::box_style::AbortRetryIgnore ? 2 : 1;
        // A box after the call has given up (Abort) means the reader went on.
        ALARM_FUZZ_CHECK(!abortGiven, QStringLiteral("box after Abort"));
        const int answer = shown < answers.size() ? answers[shown] : platform::box_result::Abort;
        ++shown;
        abortGiven = answer == platform::box_result::Abort;
        return answer;
    });
    const QString result = iniRead(services, path, section, key);
    returned = true;

    ALARM_FUZZ_CHECK(returned && shown <= answers.size() + 1, QString::number(shown));
    ALARM_FUZZ_CHECK(!result.contains(QLatin1Char('\r')) && !result.contains(QLatin1Char('\n')),
                     alarmfuzz::visible(result));
    if (shown == 0) {
        // A read with no box found the key: its value stands in the file.
        const QString text = decode(bytes);
        ALARM_FUZZ_CHECK(
            standsAsValue(text, key, result),
            QStringLiteral("key [%1] value [%2]").arg(alarmfuzz::visible(key), alarmfuzz::visible(result)));
    } else if (abortGiven) {
        ALARM_FUZZ_CHECK(result.isEmpty(), alarmfuzz::visible(result));
    }

    // The section box stands for a header with too little after it: a file
    // without any "[" has no header, so its first box is the key box.
    if (shown > 0 && !section.isEmpty() && !bytes.contains('['))
        ALARM_FUZZ_CHECK(kindOfBox == 2, QString::number(kindOfBox));

    // The codec keeps every byte: what a file decodes to encodes back to it.
    ALARM_FUZZ_CHECK(alarmfuzz::encode(decode(bytes)) == bytes, QString::fromLatin1(bytes.toHex(' ')));

    checkGeneratedFile(data, size);
    return 0;
}
