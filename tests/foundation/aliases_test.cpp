// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/aliases.h"
#include "rate_control/buffers/buffer_queue.h"
#include "rate_control/foundation/file_log_writer.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

static_assert(std::is_same_v<EncoderRateController, EnocoderRateController>);
static_assert(std::is_same_v<decltype(ACTION_DROP_FAILED_WAIT), const BUFFER_FULL_ACTION>);

// The action a host names under either spelling, in a switch as hosts write it.
int ActionNumber(BUFFER_FULL_ACTION action) {
  switch (action) {
    case ACTION_DROP_FAILED_WAIT:
      return 0;
    case ACTION_DROP_FAILED_RETURN:
      return 1;
    case ACTION_DROP_FAILED_EXPAND:
      return 2;
  }
  return -1;
}

// A logger whose writers are its own, which counts the calls of the kept name.
class CountingLog : public KeldaLog {
 public:
  int RmoveAllLog() override {
    ++calls;
    return KeldaLog::RmoveAllLog();
  }
  int calls = 0;
};

// A file writer that counts the calls of the kept name.
class CountingWriter : public FileLogWriter {
 public:
  CountingWriter() : FileLogWriter(1) {}
  int CheckPartion() override {
    ++calls;
    return FileLogWriter::CheckPartion();
  }
  int calls = 0;
};

// Each alias is the kept name itself, not a copy of it; a member's alias calls the kept
// virtual, so an override is reached under either name.
TEST(AliasesTest, EachAliasIsTheKeptName) {
  EXPECT_EQ(&kelda_log_enable, &kelda_log_enalbe);
  const bool was = kelda_log_enalbe;
  kelda_log_enable = !was;
  EXPECT_EQ(kelda_log_enalbe, !was);
  kelda_log_enable = was;

  EXPECT_EQ(ActionNumber(ACTION_DROP_FAILD_WAIT), 0);
  EXPECT_EQ(ActionNumber(ACTION_DROP_FAILD_RETURN), 1);
  EXPECT_EQ(ActionNumber(ACTION_DROP_FAILD_EXPAND), 2);

  SafeDataPool pool(3, 0);
  char byte = 0;
  SafeData* frame = pool.GetSafeData(&byte, 1, KD_FRAME_P, 0);
  EXPECT_EQ(pool.GetFreeDataSize(), 2);
  EXPECT_EQ(pool.GetFreeDataSize(), pool.GetFreeDateSize());
  frame->SelfRelease();

  CRITICAL_SECTION lock;
  v_mutex_init(&lock);
  v_lock_mutex(&lock);
  v_unlock_mutex(&lock);
  v_mutex_destroy(&lock);

  CountingLog log;
  EXPECT_EQ(log.RemoveAllLog(), 0);
  EXPECT_EQ(log.calls, 1);

  BufferQueue units(64, 2);
  DataUnit* unit = units.MallocDataUnit(8, false);
  ASSERT_NE(unit, nullptr);
  unit->timestamp = 1234;
  unit->isKey = true;
  units.PutDataUnit(unit);
  EXPECT_EQ(units.GetKeyUnitTimestamp(), 1234u);
  EXPECT_EQ(units.GetKeyUnitTimestamp(), units.GetKeyUnitTimestap());

  CountingWriter writer;
  EXPECT_EQ(writer.CheckPartition(), 0);  // no limits: nothing to rotate
  EXPECT_EQ(writer.calls, 1);
}

}  // namespace
