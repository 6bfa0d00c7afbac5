/*
 * Builds a program folder from a Layout, links its port name to a pseudo-terminal and copies
 * programs in on demand, keeping their paths for later calls.
 */
#include "wired_folder.h"

#include "operators.h"

#include <QFile>

#include <stdexcept>

namespace alarmtest {

WiredFolder::WiredFolder() : WiredFolder(Layout{}) {}

WiredFolder::WiredFolder(const Layout &layout)
{
    if (!layout.com.isEmpty())
        line.linkAs(folder.file(layout.com));
    if (layout.setIni)
        folder.writeSetIni(*layout.setIni);
    for (const QString &name : layout.programs)
        program(name);
}

QString WiredFolder::program(const QString &name)
{
    auto found = m_programs.find(name);
    if (found == m_programs.end())
        found = m_programs.emplace(name, folder.copyProgram(name)).first;
    return found->second;
}

void WiredFolder::link(const QString &name, const QString &target) const
{
    // QFile::link does not replace an existing name, so that name goes first; when there is none,
    // the failed removal does no harm.
    QFile::remove(folder.file(name));
    if (!QFile::link(target, folder.file(name)))
        throw std::runtime_error("cannot link " + name.toStdString());
}

void WiredFolder::holdLine()
{
    // The link has to be there before the port opens, because port 8 is looked up in the folder as
    // COM8.
    link(QStringLiteral("COM8"), line.slavePath());
    m_holder = std::make_unique<platform::SerialControl>();
    m_holder->setPortFolder(folder.corePath());
    m_holder->setCommPort(8);
    m_holder->setPortOpen(true);
}

bool WiredFolder::shareWithOperators(const QString &temp) const
{
    return alarmtest::shareWithOperators(folder.path(), temp, line.slavePath());
}

} // namespace alarmtest
