#pragma once

#include <QString>

namespace alarmtest {

// Real users made by make-operators.sh (the "operators" test fixture).
// op1 and op2 are members of dialout who use the alarm as meant; op3 is a
// member of dialout who attacks the others; guest is outside dialout.
inline const QString kOperator1 = QStringLiteral("korvane-op1");
inline const QString kOperator2 = QStringLiteral("korvane-op2");
inline const QString kAttacker = QStringLiteral("korvane-op3");
inline const QString kGuest = QStringLiteral("korvane-guest");

// True when this process is root and the four users exist; tests that need
// them skip otherwise (GTEST_SKIP with the reason).
bool operatorsAvailable();
// The numeric ids of a user and of a group, -1 when unknown.
int uidOf(const QString &user);
int gidOf(const QString &group);

// Opens a test's program folder to the operators as an installation does:
// the folder 0755, `temp` a sticky folder for their runs' own files (1777, as
// /tmp), and `device` root:dialout 0660, as udev makes a serial device.
// False when one of these could not be done.
bool shareWithOperators(const QString &folder, const QString &temp, const QString &device);

// A built program (a file of build/bin) where the operators can run it: a copy
// in a folder of this test process under the system's temporary folder, made
// once, 0755. The build may lie in a home that only its owner can enter
// (Debian makes homes 0700), and the operators must not depend on that.
QString programForOperators(const QString &name);

} // namespace alarmtest
