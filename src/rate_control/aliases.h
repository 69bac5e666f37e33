// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Right-spelled names for the misspelled names the interface keeps. The kept names stay as
/// they are, letter for letter, for the hosts and the binaries that use them; a host may write
/// either. Each alias is a type alias, an inline forwarder, a reference or a constant of the
/// enumeration: none adds an exported symbol or changes a layout.
///
/// | kept name                       | alias                           | kind            |
/// |---------------------------------|---------------------------------|-----------------|
/// | `EnocoderRateController`        | `EncoderRateController`         | type alias      |
/// | `kelda_log_enalbe`              | `kelda_log_enable`              | reference       |
/// | `v_mtuex_init`                  | `v_mutex_init`                  | inline function |
/// | `ACTION_DROP_FAILD_WAIT`        | `ACTION_DROP_FAILED_WAIT`       | constant        |
/// | `ACTION_DROP_FAILD_RETURN`      | `ACTION_DROP_FAILED_RETURN`     | constant        |
/// | `ACTION_DROP_FAILD_EXPAND`      | `ACTION_DROP_FAILED_EXPAND`     | constant        |
/// | `SafeDataPool::GetFreeDateSize` | `SafeDataPool::GetFreeDataSize` | inline member   |
/// | `KeldaLog::RmoveAllLog`         | `KeldaLog::RemoveAllLog`        | inline member   |
/// | `BufferQueue::GetKeyUnitTimestap` | `BufferQueue::GetKeyUnitTimestamp` | inline member |
/// | `FileLogWriter::CheckPartion`   | `FileLogWriter::CheckPartition` | inline member   |
/// | `ImageTextMixing::AppleFilters` | `ImageTextMixing::ApplyFilters` | inline member   |
///
/// `FileLogParam::nPartionSize` and `nPartionTime` are fields: an alias would change the
/// record's layout, so they have none.
///
/// A member's alias is an inline member of its class, declared beside the kept name. A constant
/// has the enumeration's type, so it converts and compares as the enumerator does.
#ifndef RATE_CONTROL_ALIASES_H
#define RATE_CONTROL_ALIASES_H

#include "rate_control/buffers/safe_data_queue.h"
#include "rate_control/foundation/kelda_lock.h"
#include "rate_control/foundation/kelda_log.h"
#include "rate_control/ratecontrol/rate_control.h"

/// The host's encoder of RateControl: EnocoderRateController.
using EncoderRateController = EnocoderRateController;

/// The logging switch kelda_log_enalbe itself (a reference to it, not a copy).
inline bool& kelda_log_enable = kelda_log_enalbe;

/// v_mtuex_init: makes `lock` ready for use with the v_* family.
inline void v_mutex_init(CRITICAL_SECTION* lock) { v_mtuex_init(lock); }

// The BUFFER_FULL_ACTION values, usable wherever those are, case labels included.
/// ACTION_DROP_FAILD_WAIT: block until there is room.
constexpr BUFFER_FULL_ACTION ACTION_DROP_FAILED_WAIT = ACTION_DROP_FAILD_WAIT;
/// ACTION_DROP_FAILD_RETURN: refuse the frame at once.
constexpr BUFFER_FULL_ACTION ACTION_DROP_FAILED_RETURN = ACTION_DROP_FAILD_RETURN;
/// ACTION_DROP_FAILD_EXPAND: raise the maximum by one.
constexpr BUFFER_FULL_ACTION ACTION_DROP_FAILED_EXPAND = ACTION_DROP_FAILD_EXPAND;

#endif  // RATE_CONTROL_ALIASES_H
