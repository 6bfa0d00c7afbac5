#include "message_box.h"

#include "program.h"

#include "box_plugin_abi.h"

#include <cstdio>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#else
#include <QDir>
#include <QLibrary>
#include <QTemporaryFile>
#endif

namespace platform {

namespace {

BoxResponder &responder()
{
    static BoxResponder instance;
    return instance;
}

struct ScreenState
{
    ScreenBox screenBox;
    const unsigned char *moduleData = nullptr;
    std::size_t moduleSize = 0;
    AlarmShowBox moduleCall = nullptr;
    bool moduleTried = false;
};

ScreenState &screen()
{
    static ScreenState instance;
    return instance;
}

AlarmShowBox loadBoxModule()
{
    auto &s = screen();
    if (s.moduleTried)
        return s.moduleCall;
    s.moduleTried = true;
    if (!s.moduleData || s.moduleSize == 0)
        return nullptr;
#if defined(Q_OS_LINUX)
    const int fd = ::memfd_create("alarm-box", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::size_t done = 0;
    while (done < s.moduleSize) {
        const ssize_t n = ::write(fd, s.moduleData + done, s.moduleSize - done);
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
    s.moduleCall = reinterpret_cast<AlarmShowBox>(::dlsym(handle, "alarm_show_box"));
#else
    static QTemporaryFile file(QDir::tempPath() + QStringLiteral("/alarm-box-XXXXXX") + QStringLiteral(SHARED_SUFFIX));
    if (!file.open() || file.write(reinterpret_cast<const char *>(s.moduleData), qint64(s.moduleSize)) != qint64(s.moduleSize))
        return nullptr;
    file.flush();
    static QLibrary library(file.fileName());
    s.moduleCall = reinterpret_cast<AlarmShowBox>(library.resolve("alarm_show_box"));
#endif
    return s.moduleCall;
}

void writeLine(const BoxRequest &request)
{
    const QByteArray line = boxAsLine(request).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

int showOnScreen(const BoxRequest &request)
{
    auto &s = screen();
    if (s.screenBox)
        return s.screenBox(request);
    if (const AlarmShowBox call = loadBoxModule()) {
        releaseConsoleApplication();
        const AlarmBoxCall args{reinterpret_cast<const char16_t *>(request.text.utf16()), int(request.text.size()),
                                reinterpret_cast<const char16_t *>(request.title.utf16()),
                                int(request.title.size()), request.style, programArgc(), programArgv()};
        return call(&args);
    }
    // No windowing layer to be had: the box still reaches the user.
    writeLine(request);
    return defaultButton(request.style);
}

} // namespace

QString boxAsLine(const BoxRequest &request)
{
    QString text = request.text;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return request.title + QLatin1Char('\t') + text;
}

int messageBox(const QString &text, int style)
{
    return messageBox(text, style, programName());
}

int messageBox(const QString &text, int style, const QString &title)
{
    const BoxRequest request{text, title, style};
    if (responder())
        return responder()(request);
    if (!hasDisplay()) {
        writeLine(request);
        return defaultButton(style);
    }
    return showOnScreen(request);
}

void setScreenBox(ScreenBox screenBox)
{
    screen().screenBox = std::move(screenBox);
}

void setBoxModule(const unsigned char *data, std::size_t size)
{
    screen().moduleData = data;
    screen().moduleSize = size;
}

BoxResponder setBoxResponder(BoxResponder next)
{
    BoxResponder previous = std::move(responder());
    responder() = std::move(next);
    return previous;
}

} // namespace platform
