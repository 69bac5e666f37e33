// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Kept include path: the clock code holds nothing of the OS and lives in
/// rate_control/foundation/clock.h, which this header includes.
#ifndef RATE_CONTROL_FOUNDATION_PLATFORM_CLOCK_H
#define RATE_CONTROL_FOUNDATION_PLATFORM_CLOCK_H

#include "rate_control/foundation/clock.h"

#endif  // RATE_CONTROL_FOUNDATION_PLATFORM_CLOCK_H
