/*
 * Splits a settings text at its commas into exactly four parts, then checks and converts them in
 * order: rate, parity, data bits, stop bits. The first misfit throws a Failure that carries the
 * whole text, so a caller gets complete settings or none.
 */
#include "platform/serial/line_settings.h"

#include "platform/failure/failure.h"

#include <algorithm>

namespace platform {

using namespace failure_number;

LineSettings parseSettings(TextView text)
{
    const auto refused = [text] { return Failure(InvalidPropertyValue, toUtf8(text)); };
    TextView parts[4];
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(u',', start);
        // Tested before storing, so a fifth part throws instead of being written past the array.
        if (count == 4)
            throw refused();
        parts[count++] = text.substr(start, comma == TextView::npos ? TextView::npos : comma - start);
        if (comma == TextView::npos)
            break;
        start = comma + 1;
    }
    if (count != 4)
        throw refused();
    LineSettings s;
    const TextView baud = trimmed(parts[0]);
    if (baud.empty() || !std::all_of(baud.begin(), baud.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
        throw refused();
    long long rate = 0;
    for (const char16_t c : baud) {
        // The limit is tested after each digit, so the value never passes 40000009 and a long run
        // of digits cannot overflow it.
        rate = rate * 10 + (c - u'0');
        if (rate > 4000000)
            throw refused();
    }
    if (rate <= 0)
        throw refused();
    s.baudRate = static_cast<std::int32_t>(rate);

    const Text parity = asciiLower(trimmed(parts[1]));
    if (parity.size() != 1 || TextView(u"neoms").find(parity[0]) == TextView::npos)
        throw refused();
    s.parity = static_cast<char>(parity[0]);

    const TextView data = trimmed(parts[2]);
    if (data.size() != 1 || data[0] < u'5' || data[0] > u'8')
        throw refused();
    s.dataBits = data[0] - u'0';

    // Compared as text: "1.5" is stored as 3, while "1.0" is refused.
    const TextView stop = trimmed(parts[3]);
    if (stop == u"1")
        s.stopBits = 1;
    else if (stop == u"2")
        s.stopBits = 2;
    else if (stop == u"1.5")
        s.stopBits = 3;
    else
        throw refused();
    return s;
}

} // namespace platform
