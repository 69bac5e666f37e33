// SPDX-License-Identifier: BSD-3-Clause
#include "support/allocation_counter.h"

#include <atomic>
#include <cstddef>

// glibc's own entry points, behind the replacements below.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace {
// Constant-initialized, so allocations made by static constructors before main are counted too.
std::atomic<uint64_t> gAllocations{0};
}

extern "C" {
void* malloc(size_t size) {
  // Relaxed order is enough: the counter is only a total and publishes no other data.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // Calling malloc by name here would re-enter this function without end.
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  // Adds one per call, even when the block is resized in place.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
}

namespace bench {

uint64_t Allocations() { return gAllocations.load(std::memory_order_relaxed); }

}  // namespace bench
