// SPDX-License-Identifier: BSD-3-Clause
// Test helper: the layout of a plain record that a host reads and writes field by field, as the
// interface fixes it for both pointer widths (32-bit Windows hosts, 64-bit ones).
//
//   const rc_test::Layout actual{sizeof(NaluUnit), {offsetof(NaluUnit, type), ...}};
//   EXPECT_EQ(actual, rc_test::ForPointerWidth(rc_test::Layout{12, {0, 4, 8}},
//                                              rc_test::Layout{16, {0, 4, 8}}));
#ifndef RC_TESTS_SUPPORT_RECORD_LAYOUT_H
#define RC_TESTS_SUPPORT_RECORD_LAYOUT_H

#include <cstddef>
#include <ostream>
#include <vector>

namespace rc_test {

// A record's size and its fields' offsets, in declaration order.
struct Layout {
  size_t size;
  std::vector<size_t> offsets;
  bool operator==(const Layout& other) const {
    return size == other.size && offsets == other.offsets;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Layout& layout) {
  out << layout.size << " bytes, fields at";
  for (size_t offset : layout.offsets) out << ' ' << offset;
  return out;
}

// The layout for this build's pointer width.
inline const Layout& ForPointerWidth(const Layout& with32BitPointers,
                                     const Layout& with64BitPointers) {
  return sizeof(void*) == 4 ? with32BitPointers : with64BitPointers;
}

}  // namespace rc_test

#endif  // RC_TESTS_SUPPORT_RECORD_LAYOUT_H
