// SPDX-License-Identifier: BSD-3-Clause
#include "reliability/support/failing_allocator.h"

#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// Without a sanitizer, the C allocation functions fail too (FFmpeg, libcurl and the
// library's own payload buffers use them); a sanitizer's allocator cannot be replaced, so
// there only operator new fails.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define RC_FAIL_C_ALLOCATION 1
extern "C" {
// Makes one chosen allocation of the process fail and passes the rest on to the real allocator.
// The replaced operator new forms and, without a sanitizer, the replaced C functions ask one
// shared counter whether the current request is the one to refuse. A FailingAllocation object
// resets that counter and arms it for its lifetime, so its state is global, not per object.
// SpareLibrary records code address ranges, and the C functions let requests from those ranges
// through before the counter is touched.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}
#endif

namespace {

std::atomic<bool> gArmed{false};
std::atomic<uint64_t> gCount{0};
// Numbers handed out start at 1, so 0 matches no allocation and the run only counts.
std::atomic<uint64_t> gFailAt{0};
std::atomic<bool> gFailed{false};

// Each armed caller draws its own number from the atomic increment, so even with several threads
// just one can equal gFailAt. With failAt 3, the calls numbered 1 and 2 pass, 3 fails, and 4
// onwards pass again.
bool ShouldFail() {
  if (!gArmed.load(std::memory_order_acquire)) return false;
  const uint64_t number = gCount.fetch_add(1) + 1;
  if (number != gFailAt.load()) return false;
  gFailed = true;
  return true;
}

#ifdef RC_FAIL_C_ALLOCATION
// Goes straight to glibc's entry point: std::malloc would land in the replacement below and count
// one operator new twice.
void* RawAllocate(std::size_t size) { return __libc_malloc(size); }
void* RawAllocateAligned(std::size_t alignment, std::size_t size) {
  return __libc_memalign(alignment, size);
}
#else
void* RawAllocate(std::size_t size) { return std::malloc(size); }
void* RawAllocateAligned(std::size_t alignment, std::size_t size) {
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}
#endif

void* Allocate(std::size_t size) {
  if (ShouldFail()) return nullptr;
  // operator new must give a non-null pointer even for size 0, while malloc(0) may return null,
  // which AllocateOrThrow would take for a failure.
  return RawAllocate(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (ShouldFail()) return nullptr;
  std::size_t align = static_cast<std::size_t>(alignment);
  // posix_memalign rejects alignments smaller than a pointer; on a 64-bit target a request for 4
  // becomes 8.
  if (align < sizeof(void*)) align = sizeof(void*);
  return RawAllocateAligned(align, size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  if (void* block = AllocateAligned(size, alignment)) return block;
  throw std::bad_alloc();
}

// The address ranges of the code spared by SpareLibrary: a fixed table, so that the
// allocator's own checks allocate nothing.
struct SparedRange {
  std::atomic<uintptr_t> start{0};
  std::atomic<uintptr_t> end{0};
};
constexpr int kMostSpared = 8;
SparedRange gSpared[kMostSpared];
std::atomic<int> gSparedCount{0};

#ifdef RC_FAIL_C_ALLOCATION
// Ranges are half-open: start 0x1000 and end 0x1200 match 0x11ff but not 0x1200. The acquire load
// pairs with the release store in SpareLibrary, so the entries below count are completely written.
bool Spared(const void* caller) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(caller);
  const int count = gSparedCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    if (address >= gSpared[i].start.load() && address < gSpared[i].end.load()) return true;
  }
  return false;
}
#endif

}  // namespace

namespace rc_test {

// Returns true also for a library already in the table, without using another slot, and false when
// the table is full. Calls must not overlap, since the free slot is chosen from a separate load of
// the count.
bool SpareLibrary(const char* name) {
  struct Search {
    const char* name;
    uintptr_t start = 0, end = 0;
  } search{name};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, search->name) == nullptr)
          return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          // Only the executable segment matters, because the ranges are compared with return
          // addresses.
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
          // p_vaddr is relative to the load base: base 0x70000000 with p_vaddr 0x1000 starts at
          // 0x70001000.
          search->start = info->dlpi_addr + segment.p_vaddr;
          search->end = search->start + segment.p_memsz;
          // A nonzero result ends the iteration, so the first match wins.
          return 1;
        }
        return 0;
      },
      &search);
  if (search.end == 0) return false;
  const int count = gSparedCount.load();
  for (int i = 0; i < count; ++i) {
    if (gSpared[i].start.load() == search.start) return true;
  }
  if (count == kMostSpared) return false;
  gSpared[count].start = search.start;
  gSpared[count].end = search.end;
  // Published last, so that an allocation on another thread never reads a half-filled entry.
  gSparedCount.store(count + 1, std::memory_order_release);
  return true;
}

// Arming comes last, with release order, so a thread that sees gArmed set also sees the fresh
// count and target. Keep one object alive at a time: a second restarts the count, and whichever is
// destroyed first disarms both.
FailingAllocation::FailingAllocation(uint64_t failAt) {
  gCount = 0;
  gFailed = false;
  gFailAt = failAt;
  gArmed.store(true, std::memory_order_release);
}

FailingAllocation::~FailingAllocation() { gArmed.store(false, std::memory_order_release); }

bool FailingAllocation::Failed() const { return gFailed.load(); }

uint64_t FailingAllocation::Count() const { return gCount.load(); }

}  // namespace rc_test

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
// The nothrow forms hand the null on instead of turning it into std::bad_alloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

// One free serves all the delete forms, since plain and aligned blocks alike come from the malloc
// family; size and alignment are not needed.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}

#ifdef RC_FAIL_C_ALLOCATION
namespace {
// A failed C allocation sets errno as the real one does (glibc itself relies on it).
bool ShouldFailSettingErrno(const void* caller) {
  // The spared check comes first, so that a spared call takes no number and does not shift which
  // later allocation fails.
  if (Spared(caller) || !ShouldFail()) return false;
  errno = ENOMEM;
  return true;
}
}  // namespace

extern "C" {
// The return address is taken here, not in the helper, where it would point into this function
// instead of its caller.
void* malloc(size_t size) { return ShouldFailSettingErrno(__builtin_return_address(0)) ? nullptr : __libc_malloc(size); }
void* calloc(size_t count, size_t size) {
  return ShouldFailSettingErrno(__builtin_return_address(0)) ? nullptr : __libc_calloc(count, size);
}
// On an injected failure the old block is untouched and still belongs to the caller, as realloc
// promises.
void* realloc(void* block, size_t size) {
  return ShouldFailSettingErrno(__builtin_return_address(0)) ? nullptr : __libc_realloc(block, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
  // posix_memalign reports failure by its return value, so the helper that sets errno is not used
  // and *block stays unwritten.
  if (!Spared(__builtin_return_address(0)) && ShouldFail()) return ENOMEM;
  void* aligned = __libc_memalign(alignment, size);
  if (aligned == nullptr) return ENOMEM;
  *block = aligned;
  return 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
  return ShouldFailSettingErrno(__builtin_return_address(0)) ? nullptr : __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  return ShouldFailSettingErrno(__builtin_return_address(0)) ? nullptr : __libc_memalign(alignment, size);
}
}
#endif
