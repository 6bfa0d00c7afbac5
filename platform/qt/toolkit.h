#pragma once

// The toolkit's side of the core: what needs Qt's windowing probe,
// for the programs that link Qt (the setup tool, the tools, the tests, the box
// piece). Nothing of the core includes it.

#include "platform/files/native_path.h"
#include "platform/services/services.h"
#include "platform/text/text.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace platform {

// The system's services for a program that links the toolkit but has no
// window of its own (the tools): boxes as the command programs show them,
// once Qt's display probe (display_probe.h) says a display that is set can be
// reached; without it (the command programs) the box piece asks.
SystemServices toolkitServices();

// Text and bytes between the core and Qt.
inline QString toQString(TextView text)
{
    return QString(reinterpret_cast<const QChar *>(text.data()), static_cast<qsizetype>(text.size()));
}
inline Text fromQString(QStringView text)
{
    return Text(reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size()));
}
inline QByteArray toQByteArray(BytesView bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
inline Bytes fromQByteArray(const QByteArray &bytes)
{
    return Bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// File names by their bytes (native_path.h), for code that holds them in Qt's types.
inline QString pathFromNative(const QByteArray &bytes)
{
    return toQString(pathFromNative(BytesView(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}
inline QByteArray nativePath(const QString &path)
{
    return toQByteArray(nativePath(fromQString(path)));
}

} // namespace platform
