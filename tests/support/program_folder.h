#pragma once

#include "platform/qt/toolkit.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace alarmtest {

using KeyValues = std::vector<std::pair<QString, QString>>;

// "[System]" CR LF, then one "key=value" CR LF line per pair.
QByteArray systemSection(const KeyValues &keys);
// All six keys, as the setup tool wants them.
QByteArray standardSetIni(const QString &com = QStringLiteral("COM1"), int bps = 9600, int sound = 1, int light = 1);

// A folder named by its bytes (such as GBK, which Qt's own file names cannot
// carry), made inside `parent` and removed with its files with the object.
class RawFolder
{
public:
    RawFolder(const QString &parent, const QByteArray &name);
    ~RawFolder();
    RawFolder(const RawFolder &) = delete;
    RawFolder &operator=(const RawFolder &) = delete;

    const QByteArray &path() const { return m_path; }
    bool made() const { return m_made; }
    // Writes a new file `name` in the folder (never over an existing one).
    bool writeNew(const QByteArray &name, const QByteArray &bytes, unsigned mode = 0644) const;
    // Copies a built program (brimvale, quorrath) into the folder.
    bool copyProgram(const char *name) const;

private:
    QByteArray m_path;
    bool m_made = false;
};

// A fresh program folder on disk, removed with the object.
class ProgramFolder
{
public:
    ProgramFolder();

    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const;
    QString setIni() const { return file(QStringLiteral("Set.ini")); }
    // The folder and its Set.ini as the core takes paths.
    platform::Text corePath() const { return platform::fromQString(path()); }
    platform::Text coreSetIni() const { return platform::fromQString(setIni()); }

    void write(const QString &name, const QByteArray &bytes) const;
    QByteArray read(const QString &name) const;
    bool exists(const QString &name) const;
    void writeSetIni(const QByteArray &bytes) const { write(QStringLiteral("Set.ini"), bytes); }

    // Copies a built program (brimvale, quorrath, tessaly) into the folder and
    // returns its path there.
    QString copyProgram(const QString &name) const;

private:
    QString copyBuilt(const QString &name) const;

    QTemporaryDir m_dir;
};

} // namespace alarmtest
