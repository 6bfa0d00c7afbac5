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

// True when `text` holds key, "=", result and then CR or the end, as the
// returned value of a successful read must stand in the file.
bool standsAsValue(const QString &text, const QString &key, const QString &result)
{
    const QString wantedKey = key.toLower();
    for (qsizetype eq = text.indexOf(QLatin1Char('=')); eq >= 0; eq = text.indexOf(QLatin1Char('='), eq + 1)) {
        const qsizetype start = eq - key.size();
        if (start < 0 || text.mid(start, key.size()).toLower() != wantedKey)
            continue;
        if (QStringView(text).mid(eq + 1, result.size()) != result)
            continue;
        const qsizetype after = eq + 1 + result.size();
        if (after == text.size() || text.at(after) == QLatin1Char('\r'))
            return true;
    }
    return false;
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
    platform::setBoxResponder([&](const platform::BoxRequest &) {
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
    ALARM_FUZZ_CHECK(!result.contains(QLatin1Char('\r')), alarmfuzz::visible(result));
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
