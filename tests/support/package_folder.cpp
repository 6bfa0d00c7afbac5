/*
 * Runs a program with the package's folder replaced by a temporary one. The constructor settles
 * whether the machine allows it, and run() hands unshare a shell script that mounts, copies and
 * then becomes the program. Both leave their reason in m_whyNot, so a test asks before a run and
 * again after it.
 */
#include "package_folder.h"

#include "platform/process/plugin.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace alarmtest {

PackageFolderRun::PackageFolderRun() : m_folder(QString::fromLocal8Bit(platform::Plugin::packageFolder()))
{
    // The script mounts over this parent and so hides all that lies below it. For /opt/a/b the
    // parent is /opt/a; a temporary folder there would vanish from the run.
    const QString parent = QFileInfo(m_folder).path();
    if (::geteuid() != 0)
        m_whyNot = QStringLiteral("needs root for a mount namespace");
    else if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        m_whyNot = QStringLiteral("needs unshare");
    else if (!QFileInfo(m_folder).isAbsolute() || parent == QStringLiteral("/") ||
             QDir::tempPath().startsWith(parent + QLatin1Char('/')) || QDir::tempPath() == parent)
        m_whyNot = QStringLiteral("the package's folder %1 cannot be laid out for a run").arg(m_folder);
}

RunResult PackageFolderRun::run(const QString &program, const QStringList &pieces, RunOptions options)
{
    QStringList built;
    for (const QString &piece : pieces)
        built << QStringLiteral(ALARM_BIN_DIR "/") + piece;
    // After `shift 2` only the pieces are left for the loop. These arguments replace the caller's,
    // and `program` gets none.
    options.arguments = QStringList{QStringLiteral("--mount"),
                                    QStringLiteral("--propagation"),
                                    QStringLiteral("private"),
                                    QStringLiteral("/bin/sh"),
                                    QStringLiteral("-c"),
                                    QStringLiteral("package=$1; program=$2; shift 2;"
                                                   " mount -t tmpfs -o mode=0755 none \"${package%/*}\" &&"
                                                   " mkdir -m 0755 \"$package\" || exit 77;"
                                                   " for piece; do cp \"$piece\" \"$package/\" &&"
                                                   " chmod 0644 \"$package/${piece##*/}\" || exit 77; done;"
                                                   " exec \"$program\""),
                                    QStringLiteral("sh"),
                                    m_folder,
                                    program} +
                        built;
    const RunResult r = runProgram(QStandardPaths::findExecutable(QStringLiteral("unshare")), options);
    // 77 is the script's code for a failed set-up, so a program run here must not end with it.
    if (r.exitCode == 77 || (r.exitCode != 0 && r.errText().startsWith(QStringLiteral("unshare"))))
        m_whyNot = QStringLiteral("no mount namespace to be had: ") + r.errText();
    return r;
}

} // namespace alarmtest
