// A member's plant for the upgrade and box piece tests: a module that Qt takes for a
// platform plugin (its metadata names the platforms' interface and keys) and
// whose code, run when the module is loaded, leaves a mark:
// $KORVANE_PLANT_MARKER, or /tmp/planted-code-ran. It is never a working
// plugin; the test looks only at whether the mark appears.
#include <QObject>
#include <QtPlugin>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {
struct Marker
{
    Marker()
    {
        const char *path = std::getenv("KORVANE_PLANT_MARKER");
        const int fd = ::open(path ? path : "/tmp/planted-code-ran", O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "ran\n", 4);
            ::close(fd);
        }
    }
} marker;
} // namespace

class PlantedPlatform : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "planted_platform.json")
};

#include "planted_platform.moc"
