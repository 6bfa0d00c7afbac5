#pragma once

// A unit file as systemd reads it, without a running systemd: its check
// (systemd-analyze verify) and the rating of its sandbox (security, offline).

#include "program_run.h"

#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <optional>

namespace alarmtest {

inline const QString kSystemdAnalyze = QStringLiteral("/usr/bin/systemd-analyze");

struct UnitCheck
{
    RunResult verify;
    RunResult security;
    // The overall exposure, 0 (sealed) to 10 (wide open); none when
    // systemd-analyze gave no rating.
    std::optional<double> exposure;
};

inline UnitCheck checkUnit(const QString &unitFile)
{
    using namespace std::chrono_literals;
    UnitCheck check;
    RunOptions options;
    options.timeout = 60s;
    options.arguments = {QStringLiteral("verify"), QStringLiteral("--man=no"), unitFile};
    check.verify = runProgram(kSystemdAnalyze, options);
    options.arguments = {QStringLiteral("security"), QStringLiteral("--offline=yes"), unitFile};
    check.security = runProgram(kSystemdAnalyze, options);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Overall exposure level for \\S+: (\\d+\\.\\d)"))
            .match(QString::fromUtf8(check.security.out));
    if (m.hasMatch())
        check.exposure = m.captured(1).toDouble();
    return check;
}

} // namespace alarmtest
