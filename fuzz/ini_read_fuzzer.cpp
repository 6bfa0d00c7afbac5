// Ini_Read on arbitrary file bytes, sections and keys, with the reader's boxes
// answered Retry or Ignore a few times and then Abort.
//
// Input layout (FuzzedDataProvider): section and key as backslash-ended texts
// at the front, the answers taken from the back, the file bytes in between.

#include "fuzz_support.h"

#include "common/pub_ini.h"
#include "platform/message_box.h"
#include "platform/text_file.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kMaxScriptedAnswers = 6;

// True when `text` holds key, "=", result and then CR, LF or the end, as the
// returned value of a successful read must stand in the file.
bool standsAsValue(const QString &text, const QString &key, const QString &result)
{
    const QString wantedKey = common::caselessForm(key);
    for (qsizetype eq = text.indexOf(QLatin1Char('=')); eq >= 0; eq = text.indexOf(QLatin1Char('='), eq + 1)) {
        const qsizetype start = eq - key.size();
        if (start < 0 || common::caselessForm(text.mid(start, key.size())) != wantedKey)
            continue;
        if (QStringView(text).mid(eq + 1, result.size()) != result)
            continue;
        const qsizetype after = eq + 1 + result.size();
        if (after == text.size() || text.at(after) == QLatin1Char('\r') || text.at(after) == QLatin1Char('\n'))
            return true;
    }
    return false;
}

// What a read answered Abort at its first box gives, worked out on the
// decoded text straight from the reader's rules: the value and which box (0
// none, 1 the section box, 2 the key box) came up.
struct Expected
{
    QString value;
    int box = 0;
};

Expected expectedRead(const QString &text, const QString &section, const QString &key)
{
    const auto same = [](const QString &candidate, const QString &wanted) {
        return candidate.size() == wanted.size() && common::caselessForm(candidate) == common::caselessForm(wanted);
    };
    const qsizetype n = text.size();
    qsizetype pos = 0;
    // Section search: a candidate after every character read; "[" collects
    // up to "]" or the end.
    while (pos < n) {
        QString candidate;
        if (text.at(pos++) == QLatin1Char('[')) {
            while (pos < n) {
                const QChar d = text.at(pos++);
                if (d == QLatin1Char(']'))
                    break;
                candidate.append(d);
            }
        }
        if (same(candidate, section)) {
            // The header's end: a lone LF, else any two characters.
            if (pos < n && text.at(pos) == QLatin1Char('\n')) {
                ++pos;
                break;
            }
            if (n - pos < 2)
                return {{}, 1};
            pos += 2;
            break;
        }
    }
    // Key search: everything up to the next "=" is the candidate; the rest of
    // that line is its value, or is passed over.
    for (;;) {
        QString candidate;
        while (pos < n && text.at(pos) != QLatin1Char('='))
            candidate.append(text.at(pos++));
        if (pos < n)
            ++pos; // the "="
        if (pos >= n)
            return {{}, 2}; // no line left to read, whether the key matched or not
        const qsizetype end = alarmfuzz::lineEnd(text, pos);
        const QString line = text.mid(pos, end - pos);
        pos = alarmfuzz::afterLineEnd(text, end);
        if (same(candidate, key))
            return {line, 0};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const QString section = platform::decodeCp936(QByteArray::fromStdString(in.ConsumeRandomLengthString(24)));
    const QString key = platform::decodeCp936(QByteArray::fromStdString(in.ConsumeRandomLengthString(24)));
    std::vector<int> answers(in.ConsumeIntegralInRange<int>(0, kMaxScriptedAnswers));
    for (int &a : answers)
        a = in.PickValueInArray({platform::box_result::Retry, platform::box_result::Ignore, platform::box_result::Abort});
    const QByteArray bytes = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());

    const QString path = alarmfuzz::scratchFile(QStringLiteral("Set.ini"));
    alarmfuzz::writeBytes(path, bytes);

    std::size_t shown = 0;
    bool abortGiven = false;
    bool returned = false;
    int kindOfBox = 0; // of the first box: 1 the section box, 2 the key box
    platform::setBoxResponder([&](const platform::BoxRequest &request) {
        if (shown == 0)
            kindOfBox = request.style == platform::box_style::AbortRetryIgnore ? 2 : 1;
        // A box after the call has given up (Abort) means the reader went on.
        ALARM_FUZZ_CHECK(!abortGiven, QStringLiteral("box after Abort"));
        const int answer = shown < answers.size() ? answers[shown] : platform::box_result::Abort;
        ++shown;
        abortGiven = answer == platform::box_result::Abort;
        return answer;
    });
    const QString result = common::Ini_Read(path, section, key);
    returned = true;
    platform::setBoxResponder({});

    ALARM_FUZZ_CHECK(returned && shown <= answers.size() + 1, QString::number(shown));
    if (answers.empty()) {
        // Abort at the first box: the outcome is fixed by the rules alone.
        const Expected expected = expectedRead(platform::decodeCp936(bytes), section, key);
        ALARM_FUZZ_CHECK(result == expected.value && shown == (expected.box ? 1u : 0u) && kindOfBox == expected.box,
                         QStringLiteral("section [%1] key [%2]: got [%3] after %4 boxes (kind %5), expected [%6] box %7")
                             .arg(alarmfuzz::visible(section), alarmfuzz::visible(key), alarmfuzz::visible(result))
                             .arg(shown)
                             .arg(kindOfBox)
                             .arg(alarmfuzz::visible(expected.value))
                             .arg(expected.box));
    }
    ALARM_FUZZ_CHECK(!result.contains(QLatin1Char('\r')) && !result.contains(QLatin1Char('\n')),
                     alarmfuzz::visible(result));
    if (shown == 0) {
        // A read with no box found the key: its value stands in the file.
        const QString text = platform::decodeCp936(bytes);
        ALARM_FUZZ_CHECK(standsAsValue(text, key, result),
                         QStringLiteral("key [%1] value [%2]").arg(alarmfuzz::visible(key), alarmfuzz::visible(result)));
    } else if (abortGiven) {
        ALARM_FUZZ_CHECK(result.isEmpty(), alarmfuzz::visible(result));
    }
    return 0;
}
