#pragma once

#include "platform/failure/failure.h"
#include "platform/services/services.h"
#include "platform/text/missing_piece.h"
#include "platform/text/text.h"

#include <functional>
#include <optional>

namespace common {

// The report of a failure that no handler traps: a box titled with the
// program's name that states the number and its meaning. The program then
// ends with the status it returns (exit_status::Untrapped).
platform::Text untrappedText(const platform::Failure &failure);
int reportUntrapped(platform::Services &services, const platform::Failure &failure);
// The same for a piece of the system that cannot be had: the box names it.
platform::Text missingPieceText(const platform::MissingPiece &missing);
int reportMissing(platform::Services &services, const platform::MissingPiece &missing);

// What a step of a program comes to: the status the program ends with, or
// nothing when it goes on (a handler of the setup tool's window).
using Outcome = std::optional<int>;

// Runs one step of the program; a failure that it does not trap itself
// becomes the untrapped report, and the step's outcome is then the end with
// exit_status::Untrapped.
Outcome runHandler(platform::Services &services, const std::function<Outcome()> &step);

} // namespace common
