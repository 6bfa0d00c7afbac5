#pragma once

#include "platform/text/text.h"

#include <sys/types.h>

namespace platform {

// Keeps the toolkit to files that only root or the program's owner can
// change; called before the application object exists. qt.conf comes from
// the resource built into the program or piece (never from the program's
// folder), plugins from Qt's own folder; the program's folder, which Qt adds
// to them itself, is checked: none of its folders may be another user's or
// writable by others. Qt ends a set-uid process at once, so the toolkit does
// not start in one either. Returns why the toolkit may not start (UTF-8, the
// system's language); empty when it may.
Bytes guardToolkit(const Bytes &programFolder, uid_t owner);

// Where the process runs with rights its caller lacks (a set-uid or set-gid
// copy: AT_SECURE), removes the variables by which the caller would have the
// toolkit load code of its choosing: plugin folders and the platform, theme,
// style and generic plugins it names, QML imports, the keyboard data, the GL
// drivers' folders. The C library drops its own (GCONV_PATH, LOCPATH, NLSPATH,
// LD_*) itself. Called first, before anything reads them.
void dropLoaderVariablesWhenSecure();

// The toolkit's own warnings (a missing XDG_RUNTIME_DIR, say) reach standard
// error only with ALARM_DEBUG set: the operator gets the program's texts.
// Critical and fatal messages always do.
void quietToolkit();

} // namespace platform
