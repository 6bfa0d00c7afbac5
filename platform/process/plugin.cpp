/*
 * Loads a shared object from the program file's folder at the first request for an entry, after
 * checking both, and keeps the handle or the reason for failure.
 */
#include "platform/process/plugin.h"

#include "platform/files/native_path.h"
#include "platform/files/trusted.h"
#include "platform/process/program_folder.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace platform {

Plugin::Plugin(const char *fileName) : m_fileName(fileName) {}

void Plugin::load()
{
    const ProgramPlace place = programPlace();
    if (!place.found) {
        m_whyNot = u"找不到程序文件所在的文件夹";
        return;
    }
    const Bytes &folder = place.folder;
    // The root folder is emptied first, so "/" gives "/name", not "//name".
    const Bytes file = (folder == "/" ? Bytes() : folder) + '/' + m_fileName;
    struct stat fileInfo
    {
    };
    Bytes why;
    // lstat does not follow a link at the file itself, so a symbolic link is refused as no regular
    // file.
    if (::lstat(file.c_str(), &fileInfo) != 0)
        why = file + " 未安装";
    else if (!S_ISREG(fileInfo.st_mode))
        why = file + " 不是普通文件";
    else
        why = untrustedPlace(folder, place.owner, false);
    if (why.empty())
        why = untrustedPlace(file, place.owner, false);
    // Nobody but root and the owner can change the folder, so the file
    // checked is the file loaded.
    if (why.empty()) {
        // RTLD_NOW makes an unresolved function fail here, not at its first call.
        m_handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            const char *error = ::dlerror();
            why = error ? Bytes(error) : file + " 无法加载";
        }
    }
    m_whyNot = pathFromNative(why);
}

void *Plugin::entry(const char *name)
{
    if (!m_tried) {
        // Set whatever load() comes to, so a failed load is not tried again.
        m_tried = true;
        load();
    }
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

} // namespace platform
