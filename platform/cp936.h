#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Code page 936 conversions, with a fast path for pure ASCII. A byte that is
// no character of the code page survives a decode and encode unchanged.
QString decodeCp936(const QByteArray &bytes);
QByteArray encodeCp936(const QString &text);

} // namespace platform
