// SPDX-License-Identifier: BSD-3-Clause
// The C records of the parameter-set functions keep the layout of the interface, which a host
// built with any compiler relies on: fields in their order, pointers of the build's width.
#include <gtest/gtest.h>

#include <cstddef>

#include "rate_control/utility/sps_pps.h"
#include "support/record_layout.h"

namespace {

using rc_test::ForPointerWidth;
using rc_test::Layout;

TEST(HostRecordLayoutTest, Bitstream) {
  const Layout actual{sizeof(h264dec_bitstream),
                      {offsetof(h264dec_bitstream, data), offsetof(h264dec_bitstream, size),
                       offsetof(h264dec_bitstream, bit_pos), offsetof(h264dec_bitstream, total_bit),
                       offsetof(h264dec_bitstream, bit_offset)}};
  EXPECT_EQ(actual, ForPointerWidth(Layout{20, {0, 4, 8, 12, 16}}, Layout{24, {0, 8, 12, 16, 20}}));
}

TEST(HostRecordLayoutTest, NaluUnit) {
  const Layout actual{
      sizeof(NaluUnit),
      {offsetof(NaluUnit, type), offsetof(NaluUnit, size), offsetof(NaluUnit, data)}};
  EXPECT_EQ(actual, ForPointerWidth(Layout{12, {0, 4, 8}}, Layout{16, {0, 4, 8}}));
}

}  // namespace
