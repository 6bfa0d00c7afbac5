#pragma once

#include <QString>

namespace common {

// The form in which section and key names are compared, letter case ignored:
// the text lowercased, except that a lone surrogate (a byte kept from outside
// code page 936) stays itself. QString::toLower turns every lone surrogate
// into U+FFFD, which would make names that differ in such a byte equal.
// Lowering never makes a text shorter.
QString caselessForm(QStringView text);

// Returns the value of `key` in `section` of the file at `path`, untrimmed.
// Failures are reported with the reader's own boxes; after one the result is
// empty text (but for Ignore on a value line at the end of the file).
QString Ini_Read(const QString &path, const QString &section, const QString &key);

// Sets `key` of `section` to `value` by copying the file through `tmpPath`
// (left in place, holding the new content) and replacing the file in one step.
// Failures are thrown, not reported.
void Ini_Write(const QString &path, const QString &section, const QString &key, const QString &value,
               const QString &tmpPath);
// As above, with System.tmp in the program folder.
void Ini_Write(const QString &path, const QString &section, const QString &key, const QString &value);

// The copy that Ini_Write leaves in `folder`.
QString systemTmpPath(const QString &folder);

} // namespace common
