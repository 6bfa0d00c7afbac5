#include "platform/process/plugin.h"

#include "platform/files/native_path.h"
#include "platform/files/trusted.h"
#include "platform/process/program_folder.h"

#include <cerrno>

#include <dlfcn.h>
#include <sys/stat.h>

namespace platform {

namespace {

Bytes inFolder(const Bytes &folder, const char *name)
{
    return (folder == "/" ? Bytes() : folder) + '/' + name;
}

} // namespace

Plugin::Plugin(const char *fileName) : m_fileName(fileName) {}

Bytes Plugin::packageFolder()
{
    return ALARM_PACKAGE_FOLDER;
}

void Plugin::load()
{
    const ProgramPlace place = programPlace();
    if (!place.found) {
        m_whyNot = u"找不到程序文件所在的文件夹";
        return;
    }
    Bytes folder = place.folder;
    Bytes file = inFolder(folder, m_fileName);
    struct stat fileInfo
    {
    };
    Bytes why;
    if (::lstat(file.c_str(), &fileInfo) != 0) {
        why = file + " 未安装";
        // A program copied elsewhere alone: the package's folder has the
        // piece, under the same rule as the program's own folder.
        const Bytes package = packageFolder();
        if (errno == ENOENT && !package.empty() && package != folder) {
            const Bytes packaged = inFolder(package, m_fileName);
            if (::lstat(packaged.c_str(), &fileInfo) != 0) {
                why += "，软件包的文件夹 " + package + " 中也没有";
            } else {
                why.clear();
                folder = package;
                file = packaged;
            }
        }
    }
    if (why.empty() && !S_ISREG(fileInfo.st_mode))
        why = file + " 不是普通文件";
    if (why.empty())
        why = untrustedPlace(folder, place.owner, folder != place.folder);
    if (why.empty())
        why = untrustedPlace(file, place.owner, false);
    // Nobody but root and the owner can change the folder, so the file
    // checked is the file loaded.
    if (why.empty()) {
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
