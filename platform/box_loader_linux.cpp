#include "box_loader.h"

#include <QByteArray>

#include <cstdio>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

AlarmShowBox loadBoxModuleFromMemory(const unsigned char *data, std::size_t size)
{
    // An anonymous file: nothing is written to disk, and nobody else can put
    // another module in its place between the write and the load.
    const int fd = ::memfd_create("alarm-box", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return nullptr;
        }
        done += static_cast<std::size_t>(n);
    }
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    void *handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!handle) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return nullptr;
    }
    return reinterpret_cast<AlarmShowBox>(::dlsym(handle, "alarm_show_box"));
}

} // namespace platform
