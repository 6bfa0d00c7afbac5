#pragma once

// Whole files for the tests: read, written, and the shipped examples adapted
// to a test's own paths and ports.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <stdexcept>
#include <utility>
#include <vector>

namespace alarmtest {

// The file's bytes; empty when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `bytes` as the whole file; throws when it cannot.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}
// The same, with the file's permission bits set afterwards.
inline void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions mode)
{
    writeFile(path, bytes);
    QFile::setPermissions(path, mode);
}

// The file's text with each `from` replaced by its `to`; each must be there,
// so that a changed example fails the test instead of testing something else.
inline QByteArray adaptedText(const QString &path, const std::vector<std::pair<QByteArray, QByteArray>> &changes)
{
    QByteArray text = readAll(path);
    for (const auto &[from, to] : changes) {
        if (!text.contains(from))
            throw std::runtime_error(path.toStdString() + " no longer holds " + from.toStdString());
        text.replace(from, to);
    }
    return text;
}

} // namespace alarmtest
