/*
 * Turns an exception that leaves a program step into a message box and an exit status. runHandler
 * catches it and picks the report function, whose status becomes the step's outcome.
 */
#include "common/untrapped.h"

#include "common/exit_status.h"

#include "platform/boxes/message_box.h"
#include "platform/services/services.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace common {

using platform::Failure;
using platform::MissingPiece;
using platform::Text;
namespace box_style = platform::box_style;

Text untrappedText(const Failure &failure)
{
    return u"运行时错误 '" + platform::number(failure.number()) + u"'：" + failure.meaning();
}

int reportUntrapped(platform::Services &services, const Failure &failure)
{
    // The box leaves the detail out; it goes to standard error when ALARM_DEBUG is set, even to an
    // empty value.
    if (!failure.detail().empty() && std::getenv("ALARM_DEBUG"))
        std::fprintf(stderr, "%s\n", failure.what());
    services.messageBox(untrappedText(failure), box_style::OkError);
    return exit_status::Untrapped;
}

Text missingPieceText(const MissingPiece &missing)
{
    return u"缺少系统组件：" + platform::fromUtf8(missing.what());
}

int reportMissing(platform::Services &services, const MissingPiece &missing)
{
    services.messageBox(missingPieceText(missing), box_style::OkError);
    return exit_status::Untrapped;
}

Outcome runHandler(platform::Services &services, const std::function<Outcome()> &step)
{
    // A step's own outcome passes through unchanged, including the empty one that means go on.
    // Other exception types are not caught, nor is one thrown by a report itself, since handlers
    // of the same try do not cover each other.
    try {
        return step();
    } catch (const Failure &failure) {
        return reportUntrapped(services, failure);
    } catch (const MissingPiece &missing) {
        return reportMissing(services, missing);
    } catch (const std::bad_alloc &) {
        return reportUntrapped(services, Failure(platform::failure_number::OutOfMemory));
    }
}

} // namespace common
