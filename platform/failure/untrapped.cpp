/*
 * Turns a failure that escapes a step of the program into a message box and an end status.
 * runHandler() calls the step, catches what it throws and hands it to the matching report, whose
 * status becomes the Outcome.
 */
#include "platform/failure/untrapped.h"

#include "platform/boxes/message_box.h"
#include "platform/process/process.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace platform {

Text untrappedText(const Failure &failure)
{
    return u"运行时错误 '" + number(failure.number()) + u"'：" + failure.meaning();
}

int reportUntrapped(const Failure &failure)
{
    // ALARM_DEBUG need only be set, whatever its value; a failure without detail prints nothing.
    if (!failure.detail().empty() && std::getenv("ALARM_DEBUG"))
        std::fprintf(stderr, "%s\n", failure.what());
    messageBox(untrappedText(failure), box_style::OkError);
    return exit_status::Untrapped;
}

Text missingPieceText(const MissingPiece &missing)
{
    return u"缺少系统组件：" + fromUtf8(missing.what());
}

int reportMissing(const MissingPiece &missing)
{
    messageBox(missingPieceText(missing), box_style::OkError);
    return exit_status::Untrapped;
}

Outcome runHandler(const std::function<Outcome()> &step)
{
    try {
        return step();
    } catch (const Failure &failure) {
        return reportUntrapped(failure);
    } catch (const MissingPiece &missing) {
        return reportMissing(missing);
    } catch (const std::bad_alloc &) {
        // Wrapped in a Failure to share its report; exceptions of other types pass on to the
        // caller.
        return reportUntrapped(Failure(failure_number::OutOfMemory));
    }
}

} // namespace platform
