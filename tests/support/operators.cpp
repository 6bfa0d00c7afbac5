#include "operators.h"

#include <QFile>

#include <grp.h>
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
    return dialout >= 0 && ::chmod(QFile::encodeName(folder).constData(), 0755) == 0 &&
           ::chmod(QFile::encodeName(temp).constData(), 01777) == 0 &&
           ::chown(line.constData(), 0, static_cast<gid_t>(dialout)) == 0 && ::chmod(line.constData(), 0660) == 0;
}

} // namespace alarmtest
