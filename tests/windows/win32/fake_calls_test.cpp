// What Wine cannot show, against the fake of the Win32 calls (fake_calls.h):
// the failure numbers of a port that another program holds or that refuses
// its line, a write the line does not take, the boxes' buttons, default
// buttons and icons, and a box where no desktop is.
#include "fake_calls.h"

#include "platform/boxes/message_box.h"
#include "platform/failure/failure.h"
#include "platform/serial/serial_control.h"
#include "platform/services/services.h"

#include "tests/support/frame_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <io.h>
#include <optional>

namespace {

using platform::Failure;
namespace fn = platform::failure_number;

// Gives the number of the Failure that the step throws, or nullopt when it throws nothing. An
// empty optional never equals a number, so a step that wrongly succeeds fails the comparison.
// Other exceptions pass through to the test framework.
std::optional<std::int32_t> failureOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const Failure &failure) {
        return failure.number();
    }
    return std::nullopt;
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct OpenRow
{
    const char *name;
    DWORD error;
    std::int32_t failure;
};

class PortOpening : public testing::TestWithParam<OpenRow>
{
};

TEST_P(PortOpening, the_system_error_gives_the_failure_and_nothing_stays_open)
{
    fakewin32::reset({.openError = GetParam().error});
    platform::SerialControl port;
    port.setCommPort(3);
    EXPECT_EQ(failureOf([&] { port.setPortOpen(true); }), GetParam().failure);
    EXPECT_FALSE(port.portOpen());
    const auto &record = fakewin32::record();
    ASSERT_EQ(record.opened.size(), 1u);
    EXPECT_EQ(record.opened[0], L"\\\\.\\COM3");
    // The record starts with 0xFFFFFFFF here, so 0 can only come from the call itself.
    EXPECT_EQ(record.share, 0u) << "a port is opened for this program alone";
    EXPECT_EQ(record.openHandles, 0);
}

INSTANTIATE_TEST_SUITE_P(Errors, PortOpening,
                         testing::Values(OpenRow{"held_by_another_program", ERROR_ACCESS_DENIED, fn::PortAlreadyOpen},
                                         OpenRow{"sharing_violation", ERROR_SHARING_VIOLATION, fn::PortAlreadyOpen},
                                         OpenRow{"no_such_port", ERROR_FILE_NOT_FOUND, fn::InvalidPortNumber},
                                         OpenRow{"device_fails", ERROR_GEN_FAILURE, fn::DeviceNotOpen}),
                         [](const auto &info) { return std::string(info.param.name); });

// Here the opening succeeds and the first setCommState is refused. One handle has been handed out
// by then, so a count of 0 at the end shows that the failed setup closed it again.
TEST(PortSetup, modem_lines_refused_fail_with_8012_and_release_the_port)
{
    fakewin32::reset({.setupError = ERROR_NOT_SUPPORTED});
    platform::SerialControl port;
    EXPECT_EQ(failureOf([&] { port.setPortOpen(true); }), fn::DeviceNotOpen);
    EXPECT_FALSE(port.portOpen());
    EXPECT_EQ(fakewin32::record().openHandles, 0);
}

TEST(PortSetup, the_line_is_set_as_asked_and_given_back_at_the_close)
{
    fakewin32::reset();
    {
        // The inner block ends the port's life, and its destructor does the closing. The record of
        // the close is complete only after the block.
        platform::SerialControl port;
        port.setSettings(u"19200,n,8,1");
        port.setCommPort(1);
        port.setHandshaking(0);
        port.setPortOpen(true);
        ASSERT_TRUE(port.portOpen());
        // This refers to an element of the record's vector, which may move when the close adds
        // another DCB. It must not be used after the block.
        const DCB &dcb = fakewin32::record().states.at(0);
        EXPECT_EQ(dcb.BaudRate, 19200u);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_TRUE(dcb.fBinary);
        // Handshaking 0 means that neither CTS, DSR nor XON/XOFF may hold back the data, while RTS
        // and DTR are simply kept on.
        EXPECT_FALSE(dcb.fOutxCtsFlow);
        EXPECT_FALSE(dcb.fOutxDsrFlow);
        EXPECT_FALSE(dcb.fOutX);
        EXPECT_FALSE(dcb.fInX);
        EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
        EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    }
    const auto &record = fakewin32::record();
    // The last DCB is the one given at the close. The 9600 comes from reset, so without the
    // restoring call this would still read 19200.
    EXPECT_EQ(record.states.back().BaudRate, 9600u) << "the line's own settings come back";
    EXPECT_EQ(record.openHandles, 0);
}

TEST(PortWrite, one_write_of_all_bytes_within_the_bound)
{
    fakewin32::reset();
    platform::SerialControl port;
    port.setPortOpen(true);
    const std::string frame = alarmtest::frames::binary(alarmtest::frames::kAllOff);
    ASSERT_EQ(frame.size(), 9u);
    port.setOutput(frame);
    const auto &record = fakewin32::record();
    ASSERT_EQ(record.writes.size(), 1u);
    EXPECT_EQ(record.writes[0], frame);
    ASSERT_FALSE(record.timeouts.empty());
    EXPECT_EQ(record.timeouts.back().WriteTotalTimeoutConstant,
              static_cast<DWORD>(platform::SerialControl::kWriteTimeout.count()));
    EXPECT_TRUE(record.purges.empty());
}

TEST(PortWrite, a_line_that_takes_only_part_is_purged_and_fails_with_57)
{
    // The first script accepts 4 of the 9 bytes and reports success, the second fails the call
    // outright. Both must end in the same failure, so a short count has to be checked as well as
    // the return value.
    for (const fakewin32::Script &script :
         {fakewin32::Script{.writeTakes = 4}, fakewin32::Script{.writeError = ERROR_GEN_FAILURE}}) {
        fakewin32::reset(script);
        platform::SerialControl port;
        port.setPortOpen(true);
        EXPECT_EQ(failureOf([&] { port.setOutput(std::string(9, 'x')); }), fn::DeviceIoError);
        ASSERT_EQ(fakewin32::record().purges.size(), 1u);
        // PURGE_TXCLEAR drops the bytes still waiting to be sent, so the rest of a failed message
        // cannot go out ahead of the next one. The test of one bit allows further flags beside it.
        EXPECT_TRUE(fakewin32::record().purges[0] & PURGE_TXCLEAR);
    }
}

struct BoxRow
{
    const char *name;
    int style;
    UINT type; // buttons, default button and icon
};

class Boxes : public testing::TestWithParam<BoxRow>
{
protected:
    // The system's boxes, on a desktop the test says is there.
    platform::SystemServices services{{}, [] { return true; }};
};

TEST_P(Boxes, show_the_style_s_buttons_default_and_icon)
{
    fakewin32::reset({.boxResult = IDNO});
    EXPECT_EQ(services.messageBox(u"   设备没有打开    ！   ", GetParam().style, u"串口错误"), IDNO);
    const auto &boxes = fakewin32::record().boxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"   设备没有打开    ！   ");
    EXPECT_EQ(boxes[0].title, L"串口错误");
    constexpr UINT kShape = MB_TYPEMASK | MB_ICONMASK | MB_DEFMASK;
    EXPECT_EQ(boxes[0].type & kShape, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Styles, Boxes,
                         testing::Values(BoxRow{"ok", platform::box_style::Ok, MB_OK},
                                         BoxRow{"abort_retry_ignore", platform::box_style::AbortRetryIgnore,
                                                MB_ABORTRETRYIGNORE | MB_DEFBUTTON1},
                                         BoxRow{"ok_error", platform::box_style::OkError, MB_OK | MB_ICONERROR},
                                         BoxRow{"yes_no_question_yes_default", platform::box_style::YesNoQuestion,
                                                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Standard error of the process into a file, for the lines a box becomes.
class StderrCapture
{
public:
    // Flushing first sends earlier text to the old target. The old descriptor is then saved before
    // descriptor 2 is pointed at the temporary file.
    StderrCapture()
    {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = _dup(2);
        _dup2(_fileno(m_file), 2);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(m_file);
    }
    // Ends the capture and returns what was written so far. The rewind is needed because the
    // duplicated descriptor shares its position with the file, which stands at the end after the
    // writing.
    std::string text()
    {
        restore();
        std::rewind(m_file);
        std::string out;
        char buffer[512];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, m_file))
            out.append(buffer, n);
        return out;
    }

private:
    // The flush must come before the switch back, or buffered text would go to the real standard
    // error. Setting m_saved to -1 lets the destructor call this again after text() without
    // switching twice.
    void restore()
    {
        std::fflush(stderr);
        if (m_saved >= 0)
            _dup2(m_saved, 2);
        m_saved = -1;
    }
    std::FILE *m_file = nullptr;
    int m_saved = -1;
};

TEST(BoxWithoutDesktop, becomes_its_line_and_counts_as_its_default_button)
{
    platform::SystemServices services({}, [] { return true; });
    struct Row
    {
        int style;
        int answer;
    };
    for (const Row row : {Row{platform::box_style::OkError, IDOK}, Row{platform::box_style::AbortRetryIgnore, IDABORT},
                          Row{platform::box_style::YesNoQuestion, IDYES}}) {
        fakewin32::reset({.boxResult = 0});
        StderrCapture capture;
        EXPECT_EQ(services.messageBox(u"在文件中没有找到所要查找的字段", row.style, u"错误信息"), row.answer);
        const std::string line = capture.text();
        EXPECT_NE(line.find("错误信息\t在文件中没有找到所要查找的字段"), std::string::npos) << line;
        EXPECT_EQ(fakewin32::record().boxes.size(), 1u) << "the box was tried on screen first";
    }
}

} // namespace
