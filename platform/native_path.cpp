#include "native_path.h"

namespace platform {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isEscape(char16_t u)
{
    return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF;
}

// Length of the valid UTF-8 sequence at `p` (of `left` bytes), 0 if none.
// Overlong forms, surrogates and values past U+10FFFF are not valid.
int validSequence(const unsigned char *p, qsizetype left)
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        value = b & 0x1F;
        minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        value = b & 0x0F;
        minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        value = b & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString pathFromNative(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    QString path;
    path.reserve(n);
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < n) {
        const int length = validSequence(data + i, n - i);
        if (length > 0) {
            i += length;
            continue;
        }
        path += QString::fromUtf8(bytes.constData() + runStart, i - runStart);
        path += QChar(kEscapeBase + data[i]);
        ++i;
        runStart = i;
    }
    if (runStart == 0)
        return QString::fromUtf8(bytes);
    path += QString::fromUtf8(bytes.constData() + runStart, n - runStart);
    return path;
}

QByteArray nativePath(const QString &path)
{
    qsizetype runStart = 0;
    QByteArray bytes;
    bool escaped = false;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path.at(i).unicode();
        if (!isEscape(u))
            continue;
        escaped = true;
        bytes += QStringView(path).mid(runStart, i - runStart).toUtf8();
        bytes += static_cast<char>(u - kEscapeBase);
        runStart = i + 1;
    }
    if (!escaped)
        return path.toUtf8();
    bytes += QStringView(path).mid(runStart).toUtf8();
    return bytes;
}

} // namespace platform
