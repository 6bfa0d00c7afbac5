#pragma once

#include "platform/text/text.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace platform {

// Replaces the settings file at `path`, and the copy named `copyName` beside
// it, as one transaction that many users of one group may run, one after the
// other, in a folder that group can write:
//
//  - a symbolic link on the way to the file is followed only when it belongs
//    to root or to the saver; the end must be a regular file. Everything after
//    that is done relative to the folder that really holds the file, so no
//    name is looked up twice;
//  - a file whose bits let nobody write it is never replaced, not even by
//    root; nor is one that the saver may not write;
//  - saves are serialised by flock on the lock file kSaveLockName in that
//    folder, which the kernel drops with the process; the wait for it is
//    bounded by `lockWait`. A saver makes the file when it is missing (as
//    the copy: the file's group, and its owner for root), open to each class
//    of users that may write the file and to no other; one that is no
//    regular file, a link, of a user outside the file's group, or open to
//    others who may not save is refused, so nobody who may not save can
//    hold it. On Windows the same file is locked with LockFileEx, opened
//    (made when missing) for reading and writing, never through a reparse
//    point: one that is a reparse point or a folder is refused, and who may
//    not write it cannot save;
//  - `edit` gets the current content, read under the lock (a regular file of
//    at most kSettingsSizeLimit bytes, opened as readSettingsFile() opens
//    it), and returns the new content once;
//  - the copy and then the file are each written into a new file created
//    exclusively beside them (never through a link), given the file's read
//    and write bits (never set-id, sticky or execute bits) and group (and
//    owner, for root), synced, and renamed into place; then
//    the folder is synced. What a killed saver left of its own is removed by
//    the next save.
//
// So the file holds the old or the new content whatever fails and whenever
// the saver is killed. Failures are thrown as platform::Failure.
void replaceSettingsFile(TextView path, TextView copyName, const std::function<Bytes(const Bytes &)> &edit,
                         std::chrono::milliseconds lockWait = std::chrono::seconds(5));

// Reads the settings file at `path` whole, in one reading, by the rule the
// save takes: a link is followed only when it belongs to root or to the
// reader, and nothing is opened that is not a regular file (its type is
// looked at first, then it is opened without following a link and checked to
// be the same file). Failures are thrown as platform::Failure: 70 for a link
// of another user, 75 for what is no regular file or is too large.
Bytes readSettingsFile(TextView path);

// No settings file comes near this size (the six keys take some 80 bytes);
// a larger one, a sparse file as well, is refused by reads and saves alike
// before it is read, so that it costs neither time nor memory.
inline constexpr std::size_t kSettingsSizeLimit = 1024 * 1024;

// The saves' lock beside the settings file.
inline constexpr const char *kSaveLockName = "Set.ini.lock";

// The prefix of the save's own temporary files.
inline constexpr const char *kSaveTempPrefix = ".korvane-save-";

} // namespace platform
