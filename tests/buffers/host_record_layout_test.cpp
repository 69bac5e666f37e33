// SPDX-License-Identifier: BSD-3-Clause
// The records a host fills and reads field by field keep the layout of the interface: fields in
// their order, 64-bit fields at multiples of 8 even where pointers take 4 bytes.
#include <gtest/gtest.h>

#include <cstddef>

#include "rate_control/buffers/buffer_queue.h"
#include "rate_control/buffers/time_buffer_cycle_queue.h"
#include "rate_control/buffers/time_buffer_queue.h"
#include "support/record_layout.h"

namespace {

using rc_test::ForPointerWidth;
using rc_test::Layout;

TEST(HostRecordLayoutTest, DataUnit) {
  const Layout actual{
      sizeof(DataUnit),
      {offsetof(DataUnit, data), offsetof(DataUnit, capacity), offsetof(DataUnit, userValue),
       offsetof(DataUnit, timestamp), offsetof(DataUnit, isKey), offsetof(DataUnit, next)}};
  EXPECT_EQ(actual, ForPointerWidth(Layout{40, {0, 8, 16, 24, 32, 36}},
                                    Layout{48, {0, 8, 16, 24, 32, 40}}));
}

TEST(HostRecordLayoutTest, BufferItem) {
  const Layout actual{
      sizeof(BufferItem),
      {offsetof(BufferItem, index), offsetof(BufferItem, data), offsetof(BufferItem, size),
       offsetof(BufferItem, capacity), offsetof(BufferItem, timestamp), offsetof(BufferItem, type),
       offsetof(BufferItem, next), offsetof(BufferItem, prev), offsetof(BufferItem, spare)}};
  EXPECT_EQ(actual, ForPointerWidth(Layout{36, {0, 4, 8, 12, 16, 20, 24, 28, 32}},
                                    Layout{56, {0, 8, 16, 20, 24, 28, 32, 40, 48}}));
}

TEST(HostRecordLayoutTest, TimeFrame) {
  const Layout actual{
      sizeof(TimeFrame_t),
      {offsetof(TimeFrame_t, data), offsetof(TimeFrame_t, size), offsetof(TimeFrame_t, capacity),
       offsetof(TimeFrame_t, timestamp), offsetof(TimeFrame_t, next)}};
  EXPECT_EQ(actual, ForPointerWidth(Layout{20, {0, 4, 8, 12, 16}}, Layout{32, {0, 8, 12, 16, 24}}));
}

}  // namespace
