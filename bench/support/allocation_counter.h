// SPDX-License-Identifier: BSD-3-Clause
// Counts every heap allocation of the benchmark process (malloc, calloc, realloc, and
// operator new, which goes through malloc). Link allocation_counter.cpp into the benchmark.
#ifndef RATE_CONTROL_BENCH_SUPPORT_ALLOCATION_COUNTER_H
#define RATE_CONTROL_BENCH_SUPPORT_ALLOCATION_COUNTER_H

#include <cstdint>

namespace bench {

// Allocations since the process started.
uint64_t Allocations();

}  // namespace bench

#endif  // RATE_CONTROL_BENCH_SUPPORT_ALLOCATION_COUNTER_H
