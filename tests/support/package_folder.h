#pragma once

#include "program_run.h"

#include <QString>
#include <QStringList>

namespace alarmtest {

// The package's folder, fixed when the programs are built
// (platform::Plugin::packageFolder()), laid out for one run only: in a mount
// namespace of the run's own, a tmpfs over the folder's parent holds the
// folder, root's as the package makes it, with copies of the built `pieces`
// (none: empty). Nothing of the machine changes. Root only.
class PackageFolderRun
{
public:
    PackageFolderRun();

    // Empty when a run can have it here; else why not (for GTEST_SKIP).
    QString whyNot() const { return m_whyNot; }
    QString folder() const { return m_folder; }

    // Runs `program` so; whyNot() says afterwards when the namespace could
    // not be had after all.
    RunResult run(const QString &program, const QStringList &pieces, RunOptions options = {});

private:
    QString m_folder;
    QString m_whyNot;
};

} // namespace alarmtest
