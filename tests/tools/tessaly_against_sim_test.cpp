// The setup tool's real window, offscreen, tries its choice out on the
// simulator and switches it off again: the device sees both frames.
#include "sim_process.h"

#include "setup/view_qt/setup_window.h"

#include "common/untrapped.h"

#include "platform/qt/toolkit.h"

#include "support/program_folder.h"
#include "support/test_services.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace alarmtest;

namespace {

struct Choice
{
    // Used as a button id in the window's light group: 1 goes with "light on" in the expected
    // text, 0 with "light off".
    int light;
    int sound;
    const char *seen;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Choice; a failing case then prints its text and not raw bytes.
void PrintTo(const Choice &c, std::ostream *os)
{
    *os << c.seen;
}

class TessalyAgainstSimulator : public ::testing::TestWithParam<Choice>
{
protected:
    void SetUp() override
    {
        m_services.setProgramFolder(m_folder.corePath());
        m_sim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--folder"), m_folder.path()});
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(m_sim->waitUntilLinked()) << m_sim->errText().toStdString();
    }

    void TearDown() override
    {
        // The window goes while the simulator still runs, so closing it never meets a device that
        // is gone.
        m_form.reset();
        if (m_sim) {
            EXPECT_EQ(m_sim->stop(SIGTERM), 0);
        }
    }

    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    std::string nextSeen()
    {
        const auto line = m_sim->nextLine();
        // Keeps everything from the fourth tab-separated field on: "a\tb\tc\tmode 1" gives "mode
        // 1". Without a line, the text returned matches no expectation and carries the simulator's
        // errors into the failure message.
        return line ? line->section(QLatin1Char('\t'), 3).toStdString() : "(no line) " + m_sim->errText().toStdString();
    }

    ProgramFolder m_folder;
    TestServices m_services;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<tessaly::SetupWindow> m_form;
};

} // namespace

TEST_P(TessalyAgainstSimulator, TestShowsTheChoiceAndAllOffSwitchesItOff)
{
    // Must come before load(), which is expected to report no problem.
    m_folder.writeSetIni(standardSetIni(QStringLiteral("COM1"), 9600, 1, 1));
    m_form = std::make_unique<tessaly::SetupWindow>(m_services);
    ASSERT_FALSE(m_form->behaviour().load().has_value());
    m_form->show();

    click(m_form->lightGroup()->button(GetParam().light));
    click(m_form->soundGroup()->button(GetParam().sound));
    click(m_form->testButton());
    // Each click is paired with one read; an extra line from the simulator would be taken for the
    // answer to the next click.
    EXPECT_EQ(nextSeen(), GetParam().seen);
    click(m_form->allOffButton());
    EXPECT_EQ(nextSeen(), "mode 0: light off, no sound");
    // Any box the window raised fails the test, and each is listed with its text.
    for (const auto &box : m_services.shown())
        ADD_FAILURE() << "box " << platform::toUtf8(box.title) << ": " << platform::toUtf8(box.text);
}

INSTANTIATE_TEST_SUITE_P(Choices, TessalyAgainstSimulator,
                         ::testing::Values(Choice{.light = 1, .sound = 1, .seen = "mode 1: light on, sound 1"},
                                           Choice{.light = 1, .sound = 0, .seen = "mode 2: light on, no sound"},
                                           Choice{.light = 0, .sound = 1, .seen = "mode 3: light off, sound 1"}),
                         [](const auto &info) {
                             // Gives names such as "light1_sound0"; GoogleTest wants them unique,
                             // with only letters, digits and underscores.
                             return "light" + std::to_string(info.param.light) + "_sound" +
                                    std::to_string(info.param.sound);
                         });
