#include "platform/qt/toolkit.h"

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include "platform/qt/display_probe.h"
#include "platform/boxes/display.h"
#include "platform/process/toolkit_module.h"

#include <algorithm>

namespace platform {

namespace {

// ICU's name for Windows code page 936 (GBK).
constexpr const char *kCodePage = "GBK";

// Bytes that are no character of the code page are kept as lone surrogates
// U+DC00 + byte, so that a file read and written again keeps every byte.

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
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= kEscapeBase && c.unicode() <= kEscapeBase + 0xFF; });
}

QString decodeWhole(const QByteArray &bytes)
{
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

QByteArray encodeWhole(const QString &text)
{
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

} // namespace

int toolkitText(const AlarmTextCall *call)
{
    switch (call->op) {
    case AlarmDecodeCp936: {
        const QString text = decodeWhole(
            QByteArray::fromRawData(static_cast<const char *>(call->data), static_cast<qsizetype>(call->length)));
        call->append(call->context, text.utf16(), static_cast<std::size_t>(text.size()));
        return 0;
    }
    case AlarmEncodeCp936: {
        const QByteArray bytes = encodeWhole(
            QString::fromRawData(static_cast<const QChar *>(call->data), static_cast<qsizetype>(call->length)));
        call->append(call->context, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return 0;
    }
    case AlarmLowerCase: {
        const QString lowered =
            QString::fromRawData(static_cast<const QChar *>(call->data), static_cast<qsizetype>(call->length))
                .toLower();
        call->append(call->context, lowered.utf16(), static_cast<std::size_t>(lowered.size()));
        return 0;
    }
    default:
        return 1;
    }
}

void useToolkitInProcess()
{
    setTextCall(toolkitText);
    setDisplayProbe(displayUsable);
}

} // namespace platform
