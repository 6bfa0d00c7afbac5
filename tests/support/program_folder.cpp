/*
 * Builds Set.ini text and the folders that tests run programs from. ProgramFolder works with Qt
 * paths in a temporary directory, while RawFolder passes raw bytes to POSIX calls, so its name
 * need not be valid in Qt's encoding. Both take programs from ALARM_BIN_DIR and copy the box piece
 * first for brimvale and quorrath. ProgramFolder throws when a write or copy fails; RawFolder
 * returns false.
 */
#include "program_folder.h"

#include "platform/boxes/box_call.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace alarmtest {

QByteArray systemSection(const KeyValues &keys)
{
    QByteArray text = "[System]\r\n";
    // The pair Bps and 9600 becomes "Bps=9600" CR LF. Pairs keep the caller's order, and duplicate
    // keys are all written.
    for (const auto &[key, value] : keys)
        text += key.toLatin1() + '=' + value.toLatin1() + "\r\n";
    return text;
}

QByteArray standardSetIni(const QString &com, int bps, int sound, int light)
{
    return systemSection({{QStringLiteral("Com"), com},
                          {QStringLiteral("Bps"), QString::number(bps)},
                          {QStringLiteral("Sound"), QString::number(sound)},
                          {QStringLiteral("Light"), QString::number(light)},
                          {QStringLiteral("WorkTime"), QStringLiteral("5")},
                          {QStringLiteral("Shutup"), QStringLiteral("quorrath")}});
}

ProgramFolder::ProgramFolder()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

QString ProgramFolder::file(const QString &name) const
{
    return QDir(m_dir.path()).filePath(name);
}

void ProgramFolder::write(const QString &name, const QByteArray &bytes) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + name.toStdString());
}

// A file that cannot be opened reads as empty; exists() tells a missing file from an empty one.
QByteArray ProgramFolder::read(const QString &name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool ProgramFolder::exists(const QString &name) const
{
    return QFile::exists(file(name));
}

QString ProgramFolder::copyProgram(const QString &name) const
{
    // As installed: a command program with its box piece beside it.
    if (name == QLatin1String("brimvale") || name == QLatin1String("quorrath"))
        copyBuilt(QString::fromLatin1(platform::kBoxPieceFile));
    return copyBuilt(name);
}

QString ProgramFolder::copyBuilt(const QString &name) const
{
    const QString source = QStringLiteral(ALARM_BIN_DIR "/") + name;
    const QString target = file(name);
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        throw std::runtime_error("cannot copy " + source.toStdString());
    QFile::setPermissions(target, QFile::permissions(source));
    return target;
}

RawFolder::RawFolder(const QString &parent, const QByteArray &name) : m_path(QFile::encodeName(parent) + '/' + name)
{
    // mkdir fails when the name is already there, so m_made also means that this object created
    // the folder. The destructor deletes nothing without it.
    m_made = ::mkdir(m_path.constData(), 0755) == 0;
}

RawFolder::~RawFolder()
{
    if (!m_made)
        return;
    // rmdir needs an empty folder, so the entries go first. unlink does not remove subfolders, so
    // the folder must hold files only.
    if (DIR *dir = ::opendir(m_path.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                ::unlink((m_path + '/' + name).constData());
        }
        ::closedir(dir);
    }
    ::rmdir(m_path.constData());
}

bool RawFolder::writeNew(const QByteArray &name, const QByteArray &bytes, unsigned mode) const
{
    // O_EXCL makes an existing name fail. The umask still narrows `mode`, and a short write counts
    // as failure.
    const int fd = ::open((m_path + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const bool ok = fd >= 0 && ::write(fd, bytes.constData(), bytes.size()) == bytes.size();
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool RawFolder::copyProgram(const char *name) const
{
    const auto copy = [this](const char *file) {
        QFile built(QStringLiteral(ALARM_BIN_DIR "/") + QString::fromLatin1(file));
        return built.open(QIODevice::ReadOnly) && writeNew(file, built.readAll(), 0755);
    };
    const std::string program = name;
    if ((program == "brimvale" || program == "quorrath") && !copy(platform::kBoxPieceFile))
        return false;
    return copy(name);
}

} // namespace alarmtest
