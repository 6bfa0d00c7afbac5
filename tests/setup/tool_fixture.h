#pragma once

// A setup window on real widgets, in a program folder of its own, with boxes
// answered by the test and the end of the program and the waits trapped.

#include "setup/view_qt/setup_window.h"

#include "common/untrapped.h"

#include "platform/qt/toolkit.h"

#include "support/expected_boxes.h"
#include "support/frames.h"
#include "support/program_folder.h"
#include "support/pseudo_terminal.h"
#include "support/test_services.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tessalytest {

using alarmtest::ExpectedBox;
using alarmtest::boxes::askLeaveAfterSave;
using alarmtest::boxes::noStateChosen;
using alarmtest::boxes::portError;

inline const QByteArray kAllOffBytes = alarmtest::frames::bytes(alarmtest::frames::kAllOff);

class ToolTest : public ::testing::Test
{
protected:
    void SetUp() override { services.setProgramFolder(folder.corePath()); }

    void TearDown() override { form.reset(); }

    // A fresh window, not yet loaded; Txt_Send's changes are recorded.
    tessaly::SetupWindow &createForm()
    {
        form = std::make_unique<tessaly::SetupWindow>(services);
        QObject::connect(form->pendingBox(), &QLineEdit::textChanged, form.get(),
                         [this](const QString &text) { pendingHistory << text; });
        return *form;
    }

    // Runs the load step as the program does; the status if it ended the program.
    std::optional<int> load(const QByteArray &setIni)
    {
        folder.writeSetIni(setIni);
        createForm();
        return form->behaviour().load();
    }

    // A window loaded from a good Set.ini; the port list points at the line.
    void loadWith(const QString &com, int bps, int sound, int light)
    {
        line.linkAs(folder.file(com.trimmed().toUpper()));
        ASSERT_FALSE(load(alarmtest::standardSetIni(com, bps, sound, light)).has_value());
        services.clear();
        pendingHistory.clear();
    }

    // An operator's click; the status if it ended the program.
    std::optional<int> click(QWidget *widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton);
        return form->behaviour().ended();
    }

    QAbstractButton *light(int i) const { return form->lightGroup()->button(i); }
    QAbstractButton *sound(int i) const { return form->soundGroup()->button(i); }
    QString pending() const { return form->pendingBox()->text(); }
    bool ready() const { return form->testButton()->isEnabled() && !form->allOffButton()->isEnabled(); }
    bool active() const { return !form->testButton()->isEnabled() && form->allOffButton()->isEnabled(); }

    // The boxes shown so far.
    std::vector<ExpectedBox> shownBoxes() const { return alarmtest::seen(services.shown()); }

    alarmtest::ProgramFolder folder;
    alarmtest::PseudoTerminal line;
    alarmtest::TestServices services;
    std::unique_ptr<tessaly::SetupWindow> form;
    QStringList pendingHistory;
};

} // namespace tessalytest
