#pragma once

#include "program_folder.h"
#include "pseudo_terminal.h"

#include "platform/serial/serial_control.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace alarmtest {

// A program folder as an operator lays it out: the programs copied in, a
// Set.ini, and COM1 linked to a real pseudo-terminal that stands for the
// alarm's line (the test reads what reaches the device from `line`).
class WiredFolder
{
public:
    struct Layout
    {
        QStringList programs = {};                           // copied in
        std::optional<QByteArray> setIni = standardSetIni(); // nullopt: no Set.ini
        QString com = QStringLiteral("COM1");                // linked to the line; empty: no link
    };

    WiredFolder();
    explicit WiredFolder(const Layout &layout);

    ProgramFolder folder;
    PseudoTerminal line;

    // A program's path in the folder, copied in when first asked for.
    QString program(const QString &name);
    // Makes `name` in the folder a link to `target`, replacing what is there.
    void link(const QString &name, const QString &target) const;
    // Another program of the system holds the line, opened through COM8.
    void holdLine();
    // Lets other users reach the folder and the line (and `temp`, sticky as
    // /tmp): the folder 0755, the line root:dialout 0660.
    bool shareWithOperators(const QString &temp) const;

private:
    std::map<QString, QString> m_programs;
    std::unique_ptr<platform::SerialControl> m_holder;
};

} // namespace alarmtest
