// Stand-ins for the other programs of a busy system, for the soak test:
//
//   hardening_driver save FOLDER
//       saves Com, Bps, Sound and Light into FOLDER/Set.ini in one save, as
//       the setup tool's save does (Ini_WriteAll), over and over until
//       SIGTERM; prints the number of saves.
//   hardening_driver save-once SETINI COM BPS SOUND LIGHT
//       one such save of the given values into the file SETINI; on a failure
//       prints its number and detail on standard error and ends with 3.
//   hardening_driver alternate SETINI COM BPS SOUND LIGHT COM BPS SOUND LIGHT
//       saves the first four values, then the second four, and so on, each a
//       save as above, until SIGTERM; prints the number of saves. A failed
//       save ends it as save-once does.
//   hardening_driver hold FOLDER PORT HOLD_MS FREE_MS
//       holds port PORT (the COMn entries of FOLDER) for HOLD_MS milliseconds
//       (trying through that turn while another program has it), then leaves
//       it free for FREE_MS; until SIGTERM. Prints how often it took the port
//       and how often it was refused.
//
// Exit status 0 after SIGTERM; 3 when a save fails.
#include "common/alarm_link.h"
#include "common/pub_ini.h"
#include "platform/failure/failure.h"
#include "platform/serial/serial_control.h"
#include "platform/qt/toolkit.h"

#include <QCoreApplication>
#include <QDir>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

bool terminationPending(long waitMs)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    const timespec timeout{waitMs / 1000, (waitMs % 1000) * 1000000L};
    int r;
    do {
        r = ::sigtimedwait(&set, nullptr, &timeout);
    } while (r < 0 && errno == EINTR);
    return r == SIGTERM;
}

int save(const QString &folder)
{
    const platform::Text path = platform::fromQString(QDir(folder).filePath(QStringLiteral("Set.ini")));
    // Values a start program can always use; now and then the port is the
    // second one, which another program holds.
    const std::array<const char *, 4> coms{"COM1", "COM1", "COM1", "COM2"};
    const std::array<const char *, 2> bauds{"9600", "19200"};
    const std::array<const char *, 3> sounds{"0", "1", "2"};
    const std::array<const char *, 2> lights{"1", "0"};
    long saves = 0;
    try {
        for (std::size_t i = 0; !terminationPending(0); ++i) {
            common::Ini_WriteAll(path, u"System",
                                 {{u"Com", platform::fromAscii(coms[i % coms.size()])},
                                  {u"Bps", platform::fromAscii(bauds[i % bauds.size()])},
                                  {u"Sound", platform::fromAscii(sounds[i % sounds.size()])},
                                  {u"Light", platform::fromAscii(lights[i % lights.size()])}});
            ++saves;
        }
    } catch (const platform::Failure &f) {
        std::fprintf(stderr, "save failed: %d %s\n", f.number(), f.detail().c_str());
        return 3;
    }
    std::printf("%ld\n", saves);
    return 0;
}

void saveValues(const QString &path, const QStringList &values)
{
    common::Ini_WriteAll(platform::fromQString(path), u"System",
                         {{u"Com", platform::fromQString(values[0])},
                          {u"Bps", platform::fromQString(values[1])},
                          {u"Sound", platform::fromQString(values[2])},
                          {u"Light", platform::fromQString(values[3])}});
}

// Saves the versions in turn, `rounds` saves in all (0: until SIGTERM).
int saveVersions(const QString &path, const QList<QStringList> &versions, long rounds)
{
    long saves = 0;
    try {
        while ((rounds == 0 && !terminationPending(0)) || saves < rounds) {
            saveValues(path, versions[saves % versions.size()]);
            ++saves;
        }
    } catch (const platform::Failure &f) {
        std::fprintf(stderr, "%d %s\n", f.number(), f.detail().c_str());
        return 3;
    }
    if (rounds == 0)
        std::printf("%ld\n", saves);
    return 0;
}

void openPort(platform::SerialControl &control, const QString &folder, int port)
{
    control.setPortFolder(platform::fromQString(folder));
    common::Open_Port::setUp(control, u"COM" + platform::number(port), u"9600,n,8,1");
    common::Open_Port::open(control);
}

int hold(const QString &folder, int port, long holdMs, long freeMs)
{
    platform::SerialControl atTimes;
    long taken = 0;
    long refused = 0;
    for (bool take = true;; take = !take) {
        if (!take) {
            atTimes.setPortOpen(false);
            if (terminationPending(freeMs))
                break;
            continue;
        }
        // Keeps trying through its turn: a start or stop program may have the
        // port right now, and will let it go within a few hundred ms.
        bool stop = false;
        for (long left = holdMs; left > 0 && !stop;) {
            try {
                openPort(atTimes, folder, port);
                ++taken;
                stop = terminationPending(left);
                break;
            } catch (const platform::Failure &f) {
                ++refused;
                if (f.number() != platform::failure_number::PortAlreadyOpen)
                    std::fprintf(stderr, "COM%d: %d %s\n", port, f.number(), f.detail().c_str());
            }
            stop = terminationPending(10);
            left -= 10;
        }
        if (stop)
            break;
    }
    atTimes.setPortOpen(false);
    std::printf("%ld %ld\n", taken, refused);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // SIGTERM is taken as an event (sigtimedwait), not as a death, so that a
    // stopped holder releases its ports and their locks.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("save"))
        return save(args[2]);
    if (args.size() == 7 && args[1] == QLatin1String("save-once"))
        return saveVersions(args[2], {args.mid(3)}, 1);
    if (args.size() == 11 && args[1] == QLatin1String("alternate"))
        return saveVersions(args[2], {args.mid(3, 4), args.mid(7, 4)}, 0);
    if (args.size() == 6 && args[1] == QLatin1String("hold"))
        return hold(args[2], args[3].toInt(), args[4].toLong(), args[5].toLong());
    std::fprintf(stderr,
                 "usage: %s save FOLDER | save-once SETINI C B S L | alternate SETINI C B S L C B S L | hold FOLDER "
                 "PORT HOLD_MS FREE_MS\n",
                 argv[0]);
    return 2;
}
