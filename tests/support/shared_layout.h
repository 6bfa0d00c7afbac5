#pragma once

// The package's folder layout, built in a temporary folder for tests that run
// the programs as the test's operators: a program folder of root's alone
// (0755, the programs copied in), a data folder the group dialout may write
// (root:dialout 2775) holding Set.ini (root:dialout 0664), and in the program
// folder a root-owned link Set.ini to it.
#include "program_run.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace alarmtest {

class SharedLayout
{
public:
    SharedLayout();

    QString base() const { return m_base.path(); }
    QString programFolder() const;
    QString dataFolder() const;
    QString program(const QString &name) const;
    // The program folder's Set.ini (the link) and the data folder's file.
    QString setIniLink() const;
    QString data(const QString &name) const;
    QByteArray readData(const QString &name) const;
    // The names in the data folder, hidden ones included.
    QStringList dataEntries() const;

    // A member's plant: the data folder's Set.ini replaced by a file of
    // `attacker`'s that is a settings file and also a shell program (writing
    // the id of whoever runs it into the base folder's "ran"), mode 07775.
    // True when it is in place.
    bool plantSetIdProgram(const QString &attacker) const;
    // After a save over that plant: Set.ini and System.tmp are 0664, of
    // `owner` and of group dialout, and running Set.ini as the attacker fails
    // and runs nothing (gtest expectations).
    void expectNoProgramLeft(const QString &attacker, int owner) const;

private:
    QTemporaryDir m_base;
};

// A shell command line run as `user` (empty: as the caller).
RunResult shellAs(const QString &user, const QString &script);
// Saves the four values into `setIni` through the common save, as `user`:
// hardening_driver save-once.
RunResult saveAs(const QString &user, const QString &setIni, const QStringList &values);

// mode bits (07777), owner and group of a path, without following a link.
struct FileState
{
    bool exists = false;
    bool isLink = false;
    bool isRegular = false;
    unsigned mode = 0;
    int uid = -1;
    int gid = -1;
};
FileState stateOf(const QString &path);

} // namespace alarmtest
