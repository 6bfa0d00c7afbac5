#pragma once

#include "platform/text/text.h"

namespace platform {

// A piece of the programs installed as a file beside the program files (the
// box piece; a network line's piece), loaded by its absolute path with dlopen
// only when it is needed, so that ldd, dpkg-shlibdeps and gdb see it and its
// libraries as they see any shared object. Before it is loaded, the file and
// its folder are checked: owned by root or by the owner of the program file,
// writable by nobody else (files/trusted.h). A program whose folder lacks the
// piece (a copy of the program alone elsewhere) takes it, by the same rule,
// from the package's folder, fixed when the programs are built. One object per
// piece; nothing is ever unloaded.
class Plugin
{
public:
    // `fileName`: the file's name in the folder of the running program file.
    explicit Plugin(const char *fileName);

    // The package's folder (/opt/korvane-alarm for the Debian package), where
    // a piece missing beside the program is looked for.
    static Bytes packageFolder();

    // An entry of the piece, loading it on first use; nullptr when the piece
    // cannot be loaded (whyNot() then says why) or has no such entry.
    void *entry(const char *name);
    // Why the piece could not be loaded, in the system's language; empty when
    // it was loaded or has not been asked for.
    const Text &whyNot() const { return m_whyNot; }

private:
    void load();

    const char *m_fileName = nullptr;
    void *m_handle = nullptr;
    bool m_tried = false;
    Text m_whyNot;
};

} // namespace platform
