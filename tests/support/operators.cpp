/*
 * Looks up the test users and groups in the system's databases, opens a test's folders and device
 * to them, and hands out copies of built programs they can run. A failed lookup gives -1, which
 * operatorsAvailable() and shareWithOperators() turn into false.
 */
#include "operators.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace alarmtest {

int uidOf(const QString &user)
{
    const passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
    return pw ? static_cast<int>(pw->pw_uid) : -1;
}

int gidOf(const QString &group)
{
    const struct group *gr = ::getgrnam(group.toLocal8Bit().constData());
    return gr ? static_cast<int>(gr->gr_gid) : -1;
}

bool operatorsAvailable()
{
    if (::geteuid() != 0)
        return false;
    for (const QString &user : {kOperator1, kOperator2, kAttacker, kGuest}) {
        if (uidOf(user) < 0)
            return false;
    }
    return gidOf(QStringLiteral("dialout")) >= 0;
}

bool shareWithOperators(const QString &folder, const QString &temp, const QString &device)
{
    const int dialout = gidOf(QStringLiteral("dialout"));
    const QByteArray line = QFile::encodeName(device);
    // The chain stops at the first failure and leaves the earlier changes in place. The dialout
    // test comes first so that -1 never reaches chown, which would read it as "keep the group".
    return dialout >= 0 && ::chmod(QFile::encodeName(folder).constData(), 0755) == 0 &&
           ::chmod(QFile::encodeName(temp).constData(), 01777) == 0 &&
           ::chown(line.constData(), 0, static_cast<gid_t>(dialout)) == 0 && ::chmod(line.constData(), 0660) == 0;
}

QString programForOperators(const QString &name)
{
    // Lives as long as the test process; its copies are made one at a time.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/korvane-operators-XXXXXX"));
    static std::mutex copying;
    const std::lock_guard<std::mutex> lock(copying);
    const QString copy = QDir(folder.path()).filePath(name);
    // A copy made by an earlier call is reused. The lock keeps two threads from both finding it
    // absent and copying at once.
    if (QFileInfo::exists(copy))
        return copy;
    const QString built = QStringLiteral(ALARM_BIN_DIR "/") + name;
    const bool made = folder.isValid() && ::chmod(QFile::encodeName(folder.path()).constData(), 0755) == 0 &&
                      QFile::copy(built, copy) && ::chmod(QFile::encodeName(copy).constData(), 0755) == 0;
    // A test that runs the copy then fails on its own; this says why.
    EXPECT_TRUE(made) << "cannot copy " << built.toStdString() << " to " << copy.toStdString() << " for the operators";
    return copy;
}

} // namespace alarmtest
