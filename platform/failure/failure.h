#pragma once

#include "platform/text/text.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// One numbering for every failure of the system, so that a report names the
// same number whichever program meets it.
namespace failure_number {
inline constexpr std::int32_t InvalidProcedureCall = 5;
inline constexpr std::int32_t Overflow = 6;
inline constexpr std::int32_t OutOfMemory = 7;
inline constexpr std::int32_t SubscriptOutOfRange = 9;
inline constexpr std::int32_t TypeMismatch = 13;
inline constexpr std::int32_t BadFileNameOrNumber = 52;
inline constexpr std::int32_t FileNotFound = 53;
inline constexpr std::int32_t DeviceIoError = 57;
inline constexpr std::int32_t DiskFull = 61;
inline constexpr std::int32_t InputPastEndOfFile = 62;
inline constexpr std::int32_t PermissionDenied = 70;
inline constexpr std::int32_t PathFileAccessError = 75;
inline constexpr std::int32_t InvalidPropertyValue = 380;
inline constexpr std::int32_t PortAlreadyOpenForSetting = 8000;
inline constexpr std::int32_t InvalidPortNumber = 8002;
inline constexpr std::int32_t PortAlreadyOpen = 8005;
inline constexpr std::int32_t DeviceNotOpen = 8012;
inline constexpr std::int32_t PortNotOpen = 8018;
} // namespace failure_number

// A failure carries its number; it is thrown where a step fails and caught
// only where a handler is armed.
class Failure : public std::runtime_error
{
public:
    explicit Failure(std::int32_t number, std::string detail = {});
    // A failure the system gave its reason for: `cause` in the system's words
    // ("Permission denied", "Connection refused"), `systemError` its code
    // (errno on Unix; 0 when the reason has no code).
    Failure(std::int32_t number, std::string detail, std::string cause, int systemError = 0);

    std::int32_t number() const noexcept { return m_number; }
    // What the number means, in the system's language.
    Text meaning() const { return meaningOf(m_number); }
    // Technical detail for diagnostics (an OS error text, a path), UTF-8; may be empty.
    const std::string &detail() const noexcept { return m_detail; }
    // Why, in the system's words, for the log and the operator; empty when
    // the number says all there is.
    const std::string &cause() const noexcept { return m_cause; }
    int systemError() const noexcept { return m_systemError; }
    // A failed write after which the frame may have reached the device all
    // the same (a network line lost once it had taken the frame).
    bool frameMayHaveArrived() const noexcept { return m_frameMayHaveArrived; }
    Failure &markFrameMayHaveArrived()
    {
        m_frameMayHaveArrived = true;
        return *this;
    }

    static Text meaningOf(std::int32_t number);

private:
    std::int32_t m_number = 0;
    std::string m_detail;
    std::string m_cause;
    int m_systemError = 0;
    bool m_frameMayHaveArrived = false;
};

} // namespace platform
