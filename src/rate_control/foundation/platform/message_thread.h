// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Kept include path: the message_thread code holds nothing of the OS and lives in
/// rate_control/foundation/message_thread.h, which this header includes.
#ifndef RATE_CONTROL_FOUNDATION_PLATFORM_MESSAGE_THREAD_H
#define RATE_CONTROL_FOUNDATION_PLATFORM_MESSAGE_THREAD_H

#include "rate_control/foundation/message_thread.h"

#endif  // RATE_CONTROL_FOUNDATION_PLATFORM_MESSAGE_THREAD_H
