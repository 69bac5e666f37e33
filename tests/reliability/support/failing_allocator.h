// SPDX-License-Identifier: BSD-3-Clause
// Test helper: replaces the global operator new and delete of the test executable (and, in
// builds without a sanitizer, malloc, calloc, realloc and the aligned forms) so that one chosen
// allocation fails. While armed, every allocation on any thread is counted; the one numbered
// `failAt` (from 1) fails: std::bad_alloc from operator new, null (ENOMEM) from the others.
//
//   rc_test::FailingAllocation armed(3);   // the third allocation from here fails
//   ... operation ...
//   armed.Failed();                         // whether the count reached 3
#ifndef RC_TESTS_RELIABILITY_SUPPORT_FAILING_ALLOCATOR_H
#define RC_TESTS_RELIABILITY_SUPPORT_FAILING_ALLOCATOR_H

#include <cstdint>

namespace rc_test {

class FailingAllocation {
 public:
  // failAt 0 only counts.
  explicit FailingAllocation(uint64_t failAt);
  ~FailingAllocation();  // disarms
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  bool Failed() const;
  uint64_t Count() const;  // allocations counted so far
};

// C allocations made directly by the shared library whose file name contains `name` are
// neither counted nor failed from now on (for a dependency that crashes on a failed
// allocation of its own); each call adds a library, up to eight. False when no such library
// is loaded. Allocates nothing, so it may be called while armed.
bool SpareLibrary(const char* name);

}  // namespace rc_test

#endif  // RC_TESTS_RELIABILITY_SUPPORT_FAILING_ALLOCATOR_H
