#pragma once

#include "platform/failure/failure.h"

#include <cstdint>
#include <optional>

namespace alarmtest {

// The number a failure of `call` carries; nullopt when it does not fail.
template <typename Call> std::optional<std::int32_t> failureOf(Call &&call)
{
    try {
        call();
    } catch (const platform::Failure &failure) {
        return failure.number();
    }
    return std::nullopt;
}

} // namespace alarmtest
