#include "platform/process/module_loader.h"

#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

void *loadModuleFromMemory(const unsigned char *data, std::size_t size)
{
    // An anonymous file: nothing is written to disk, and nobody else can put
    // another module in its place between the write and the load.
    const int fd = ::memfd_create("alarm-toolkit", MFD_CLOEXEC);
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
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        ::close(fd);
        return nullptr;
    }
    // Kept open: the loader knows a module by its path, and a second module
    // loaded from a reused descriptor number would be taken for the first.
    return handle;
}

} // namespace platform
