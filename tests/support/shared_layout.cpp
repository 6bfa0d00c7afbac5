/*
 * Builds the folder layout step by step, throwing at the first step that fails, and offers the
 * paths, the file states and the runs under another user that tests need to check it. Handing
 * files to the group dialout takes root, and so does running as another user. plantSetIdProgram()
 * comes first, then a save over the planted file, then expectNoProgramLeft(), which relies on the
 * file names and the text that the plant used.
 */
#include "shared_layout.h"

#include "operators.h"
#include "program_folder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace alarmtest {

namespace {

// Turns a failed step into an exception, so a test never goes on with half a layout.
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("shared layout: ") + what);
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

SharedLayout::SharedLayout()
{
    check(m_base.isValid(), "no temporary folder");
    const int dialout = gidOf(QStringLiteral("dialout"));
    check(dialout >= 0, "no group dialout");
    // QTemporaryDir makes its folder for the owner alone; without this the other users could not
    // reach anything below it.
    check(::chmod(native(base()).constData(), 0755) == 0, "chmod base");
    check(QDir(base()).mkdir(QStringLiteral("korvane-alarm")), "mkdir program folder");
    // mkdir is subject to the umask, so the exact mode is set afterwards.
    check(::chmod(native(programFolder()).constData(), 0755) == 0, "chmod program folder");
    check(QDir(base()).mkdir(QStringLiteral("data")), "mkdir data folder");
    check(::chown(native(dataFolder()).constData(), 0, dialout) == 0, "chown data folder");
    // The leading 2 is the set-group-ID bit: files created in this folder take the group dialout,
    // whoever creates them.
    check(::chmod(native(dataFolder()).constData(), 02775) == 0, "chmod data folder");

    QFile setIni(data(QStringLiteral("Set.ini")));
    const QByteArray standard = standardSetIni();
    check(setIni.open(QIODevice::WriteOnly) && setIni.write(standard) == standard.size(), "write Set.ini");
    // Closing writes out what QFile still buffers, and the steps below work on the path.
    setIni.close();
    check(::chown(native(setIni.fileName()).constData(), 0, dialout) == 0, "chown Set.ini");
    check(::chmod(native(setIni.fileName()).constData(), 0664) == 0, "chmod Set.ini");
    check(::symlink(native(setIni.fileName()).constData(), native(setIniLink()).constData()) == 0, "link Set.ini");

    for (const char *name : {"brimvale", "quorrath", "tessaly"}) {
        const QString target = program(QString::fromLatin1(name));
        check(QFile::copy(QStringLiteral(ALARM_BIN_DIR "/") + QLatin1String(name), target), "copy a program");
        check(::chmod(native(target).constData(), 0755) == 0, "chmod a program");
    }
}

QString SharedLayout::programFolder() const
{
    return QDir(base()).filePath(QStringLiteral("korvane-alarm"));
}

QString SharedLayout::dataFolder() const
{
    return QDir(base()).filePath(QStringLiteral("data"));
}

QString SharedLayout::program(const QString &name) const
{
    return QDir(programFolder()).filePath(name);
}

QString SharedLayout::setIniLink() const
{
    return program(QStringLiteral("Set.ini"));
}

QString SharedLayout::data(const QString &name) const
{
    return QDir(dataFolder()).filePath(name);
}

QByteArray SharedLayout::readData(const QString &name) const
{
    QFile f(data(name));
    // A file that is missing or unreadable gives the same empty result as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList SharedLayout::dataEntries() const
{
    return QDir(dataFolder())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

bool SharedLayout::plantSetIdProgram(const QString &attacker) const
{
    const QString ran = QDir(base()).filePath(QStringLiteral("ran"));
    const QString program = QDir(base()).filePath(QStringLiteral("program"));
    QFile f(program);
    // No #! line: the shell runs it itself, and the comments take the CR that
    // a save puts at each line's end.
    const QByteArray text = "id -u > '" + native(ran) + "' #\nexit 0 #\n" + standardSetIni();
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return false;
    // Closed before the shell copies it, so that cp finds the whole text.
    f.close();
    // The planted text writes "ran" into the base folder under the id of whoever runs it, so every
    // user must be able to create files there.
    if (::chmod(native(base()).constData(), 0777) != 0)
        return false;
    const QString setIni = data(QStringLiteral("Set.ini"));
    // Removing the file first makes the copy a new file owned by this user; copying over it would
    // keep root as the owner. The removal needs only write permission on the data folder, which
    // the group has.
    const RunResult planted =
        shellAs(attacker, QStringLiteral("rm '%1' && cp '%2' '%1' && chmod 7775 '%1'").arg(setIni, program));
    // The mode is read back because chmod can succeed and still drop the set-group-ID bit, when
    // the user is not in the file's group.
    return planted.exitCode == 0 && stateOf(setIni).mode == 07775u;
}

void SharedLayout::expectNoProgramLeft(const QString &attacker, int owner) const
{
    for (const char *name : {"Set.ini", "System.tmp"}) {
        const FileState st = stateOf(data(QLatin1String(name)));
        EXPECT_TRUE(st.isRegular) << name;
        EXPECT_EQ(st.mode, 0664u) << name;
        EXPECT_EQ(st.uid, owner) << name;
        EXPECT_EQ(st.gid, gidOf(QStringLiteral("dialout"))) << name;
    }
    // The attacker's bytes stay around the keys, but they are no program.
    EXPECT_TRUE(readData(QStringLiteral("Set.ini")).startsWith("id -u > "));
    const RunResult run = shellAs(attacker, QStringLiteral("'%1'").arg(data(QStringLiteral("Set.ini"))));
    // The shell gives 126 for a file it found but may not execute. A missing file would give 127,
    // and the planted text, had it run, 0.
    EXPECT_EQ(run.exitCode, 126) << run.errText().toStdString();
    EXPECT_FALSE(stateOf(QDir(base()).filePath(QStringLiteral("ran"))).exists) << "the planted program ran";
}

RunResult shellAs(const QString &user, const QString &script)
{
    RunOptions options;
    options.user = user;
    options.arguments = {QStringLiteral("-c"), script};
    return runProgram(QStringLiteral("/bin/sh"), options);
}

RunResult saveAs(const QString &user, const QString &setIni, const QStringList &values)
{
    RunOptions options;
    options.user = user;
    options.arguments = QStringList{QStringLiteral("save-once"), setIni} + values;
    return runProgram(programForOperators(QStringLiteral("hardening_driver")), options);
}

FileState stateOf(const QString &path)
{
    FileState state;
    struct stat st
    {
    };
    // lstat describes a link itself, not its target. On failure the defaults stay: `exists` false,
    // mode 0, owner and group -1.
    if (::lstat(native(path).constData(), &st) != 0)
        return state;
    state.exists = true;
    state.isLink = S_ISLNK(st.st_mode);
    state.isRegular = S_ISREG(st.st_mode);
    // Drops the file type and keeps the set-ID and sticky bits: 0100664 becomes 0664, and 0107775
    // becomes 07775.
    state.mode = st.st_mode & 07777;
    state.uid = static_cast<int>(st.st_uid);
    state.gid = static_cast<int>(st.st_gid);
    return state;
}

} // namespace alarmtest
