// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/amf0/amf0_value.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lists the names in stored order, so a test can check positions as well as presence.
std::vector<std::string> KeysOf(KeldaAmf0Object* object) {
  std::vector<std::string> keys;
  for (int32_t i = 0; i < object->count(); ++i) keys.push_back(object->key_at(i));
  return keys;
}

TEST(Amf0ValueTest, FactoriesMakeValuesOfTheirTypeAndSize) {
  struct Case {
    KeldaAmf0Any* value;
    // Tells both which type test must succeed and, by comparison, which to_ conversion must return
    // a pointer.
    bool (KeldaAmf0Any::*test)();
    int32_t size;
    bool complex;
  };
  // The sizes are those of the encoded form. "abc" takes 1 + 2 + 3 = 6 bytes, and a null C string
  // counts as empty text with 3. An empty object is a marker and a three-byte end, an ECMA array
  // adds a four-byte count to that, and a strict array has the marker and count but no end.
  const Case cases[] = {
      {KeldaAmf0Any::str("abc"), &KeldaAmf0Any::is_string, 6, false},
      {KeldaAmf0Any::str(nullptr), &KeldaAmf0Any::is_string, 3, false},
      {KeldaAmf0Any::boolean(true), &KeldaAmf0Any::is_boolean, 2, false},
      {KeldaAmf0Any::number(1.5), &KeldaAmf0Any::is_number, 9, false},
      {KeldaAmf0Any::date(7), &KeldaAmf0Any::is_date, 11, false},
      {KeldaAmf0Any::null(), &KeldaAmf0Any::is_null, 1, false},
      {KeldaAmf0Any::undefined(), &KeldaAmf0Any::is_undefined, 1, false},
      {KeldaAmf0Any::object(), &KeldaAmf0Any::is_object, 4, true},
      {KeldaAmf0Any::object_eof(), &KeldaAmf0Any::is_object_eof, 3, true},
      {KeldaAmf0Any::ecma_array(), &KeldaAmf0Any::is_ecma_array, 8, true},
      {KeldaAmf0Any::strict_array(), &KeldaAmf0Any::is_strict_array, 5, true},
  };
  // Every type test is run on every value, so each value must answer true to its own test and
  // false to the other nine.
  bool (KeldaAmf0Any::*const tests[])() = {
      &KeldaAmf0Any::is_string,     &KeldaAmf0Any::is_boolean,    &KeldaAmf0Any::is_number,
      &KeldaAmf0Any::is_null,       &KeldaAmf0Any::is_undefined,  &KeldaAmf0Any::is_object,
      &KeldaAmf0Any::is_object_eof, &KeldaAmf0Any::is_ecma_array, &KeldaAmf0Any::is_strict_array,
      &KeldaAmf0Any::is_date};
  for (const Case& c : cases) {
    // The table holds plain pointers; each is given an owner here so that it is deleted after its
    // turn.
    std::unique_ptr<KeldaAmf0Any> value(c.value);
    for (auto test : tests) EXPECT_EQ((value.get()->*test)(), test == c.test);
    EXPECT_EQ(value->total_size(), c.size);
    EXPECT_EQ(KeldaAmf0Size::any(value.get()), c.size);
    EXPECT_EQ(value->is_complex_object(), c.complex);
    // The container conversions double as type checks: they return null for a value of another
    // type, so the result has to be tested before use.
    EXPECT_EQ(value->to_object() != nullptr, c.test == &KeldaAmf0Any::is_object);
    EXPECT_EQ(value->to_ecma_array() != nullptr, c.test == &KeldaAmf0Any::is_ecma_array);
    EXPECT_EQ(value->to_strict_array() != nullptr, c.test == &KeldaAmf0Any::is_strict_array);
  }
}

TEST(Amf0ValueTest, ConversionsReturnTheValues) {
  std::unique_ptr<KeldaAmf0Any> text(KeldaAmf0Any::str("cam"));
  EXPECT_EQ(text->to_str(), "cam");
  EXPECT_STREQ(text->to_str_raw(), "cam");
  std::unique_ptr<KeldaAmf0Any> flag(KeldaAmf0Any::boolean(true));
  EXPECT_TRUE(flag->to_boolean());
  std::unique_ptr<KeldaAmf0Any> number(KeldaAmf0Any::number(1920));
  EXPECT_EQ(number->to_number(), 1920);
  number->set_number(-0.5);
  EXPECT_EQ(number->to_number(), -0.5);
  std::unique_ptr<KeldaAmf0Any> date(KeldaAmf0Any::date(0x4276E5ABF8A80000));
  EXPECT_EQ(date->to_date(), 0x4276E5ABF8A80000);
  EXPECT_EQ(date->to_date_time_zone(), 0);
  // Outside their type the conversions answer neutrally.
  EXPECT_EQ(number->to_str(), "");
  EXPECT_EQ(text->to_number(), 0.0);
  // Setting a number on a string value does nothing, and the text stays intact.
  text->set_number(3);
  EXPECT_EQ(text->to_str(), "cam");
}

TEST(Amf0ValueTest, SetReplacesMovesAndRemovesTheFirstMatch) {
  std::unique_ptr<KeldaAmf0Object> object(KeldaAmf0Any::object());
  object->set("a", KeldaAmf0Any::number(1));
  object->set("b", KeldaAmf0Any::number(2));
  // Replacing removes the old pair and adds the new one at the end, so "a" moves behind "b"
  // instead of keeping index 0.
  object->set("a", KeldaAmf0Any::number(3));
  EXPECT_EQ(KeysOf(object.get()), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(object->get_property("a")->to_number(), 3);
  EXPECT_STREQ(object->key_raw_at(1), "a");
  EXPECT_EQ(object->value_at(0)->to_number(), 2);

  // A null pointer as the value means removal. An unknown name is ignored and not stored as an
  // empty entry, while "b" below is really taken out. To store an AMF0 null, pass
  // KeldaAmf0Any::null() instead.
  object->set("x", nullptr);
  EXPECT_EQ(object->count(), 2);
  object->set("b", nullptr);
  EXPECT_EQ(KeysOf(object.get()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(object->get_property("b"), nullptr);

  // Out-of-range indexes are answered, not undefined.
  EXPECT_EQ(object->key_at(5), "");
  EXPECT_STREQ(object->key_raw_at(-1), "");
  EXPECT_EQ(object->value_at(1), nullptr);
}

TEST(Amf0ValueTest, EnsurePropertyChecksTheType) {
  std::unique_ptr<KeldaAmf0EcmaArray> array(KeldaAmf0Any::ecma_array());
  array->set("width", KeldaAmf0Any::str("wide"));
  array->set("height", KeldaAmf0Any::number(720));
  // The name exists but holds a string, and the answer is the same null as for the absent "depth"
  // below. A caller that needs to know which it was has to use get_property.
  EXPECT_EQ(array->ensure_property_number("width"), nullptr);
  EXPECT_NE(array->ensure_property_string("width"), nullptr);
  EXPECT_EQ(array->ensure_property_number("height")->to_number(), 720);
  EXPECT_EQ(array->ensure_property_string("height"), nullptr);
  EXPECT_EQ(array->ensure_property_number("depth"), nullptr);
}

TEST(Amf0ValueTest, RemoveAndClearDeleteTheValues) {
  // Exercises the table class directly first, then the same operations through an object.
  KeldaUnSortedHashtable table;
  table.set("k", KeldaAmf0Any::number(1));
  table.set("other", KeldaAmf0Any::number(2));
  table.remove("k");
  // Removing a name that isn't there must leave the other entries alone.
  table.remove("absent");
  EXPECT_EQ(table.count(), 1);
  EXPECT_EQ(table.key_at(0), "other");
  table.clear();
  EXPECT_EQ(table.count(), 0);

  std::unique_ptr<KeldaAmf0Object> object(KeldaAmf0Any::object());
  object->set("k", KeldaAmf0Any::number(1));
  object->set("m", KeldaAmf0Any::number(2));
  object->remove("k");
  EXPECT_EQ(KeysOf(object.get()), (std::vector<std::string>{"m"}));
  object->clear();
  EXPECT_EQ(object->count(), 0);
}

TEST(Amf0ValueTest, CopiesAreDeepAndIndependent) {
  std::unique_ptr<KeldaAmf0Object> source(KeldaAmf0Any::object());
  source->set("width", KeldaAmf0Any::number(1920));
  // The test keeps `inner` and `list` as plain pointers after handing them to `source`, to compare
  // addresses and to look at them again later. They stay valid as long as `source` does.
  KeldaAmf0EcmaArray* inner = KeldaAmf0Any::ecma_array();
  inner->set("name", KeldaAmf0Any::str("cam"));
  source->set("inner", inner);
  KeldaAmf0StrictArray* list = KeldaAmf0Any::strict_array();
  list->append(KeldaAmf0Any::date(5));
  list->append(KeldaAmf0Any::boolean(true));
  source->set("list", list);
  source->set("nothing", KeldaAmf0Any::null());

  std::unique_ptr<KeldaAmf0Any> copied(source->copy());
  KeldaAmf0Object* copy = copied->to_object();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KeysOf(copy), (std::vector<std::string>{"width", "inner", "list", "nothing"}));
  EXPECT_EQ(copy->total_size(), source->total_size());
  // A different address shows that the nested container was duplicated. Equal contents alone would
  // also hold if both objects shared it.
  EXPECT_NE(copy->get_property("inner"), inner);
  EXPECT_EQ(copy->get_property("inner")->to_ecma_array()->get_property("name")->to_str(), "cam");
  KeldaAmf0StrictArray* copiedList = copy->get_property("list")->to_strict_array();
  ASSERT_EQ(copiedList->count(), 2);
  EXPECT_EQ(copiedList->at(0)->to_date(), 5);
  EXPECT_TRUE(copiedList->at(1)->to_boolean());
  EXPECT_TRUE(copy->get_property("nothing")->is_null());

  // Deletes the whole copy first. If the copy shared nested values with the source, the checks
  // below would read deleted memory and `source` would delete them a second time.
  copied.reset();
  EXPECT_EQ(inner->get_property("name")->to_str(), "cam");
  EXPECT_EQ(list->count(), 2);
}

TEST(Amf0ValueTest, StrictArrayIndexesAreChecked) {
  std::unique_ptr<KeldaAmf0StrictArray> array(KeldaAmf0Any::strict_array());
  array->append(KeldaAmf0Any::number(1));
  EXPECT_EQ(array->count(), 1);
  EXPECT_EQ(array->at(0)->to_number(), 1);
  // Unlike the indexed access of objects, which answers with null or empty text, at() throws for
  // an index below 0 or from count() upwards.
  EXPECT_THROW(array->at(1), std::out_of_range);
  EXPECT_THROW(array->at(-1), std::out_of_range);
  array->clear();
  EXPECT_EQ(array->count(), 0);
  // The marker and the four-byte count remain when the elements are gone.
  EXPECT_EQ(array->total_size(), 5);
}

TEST(Amf0ValueTest, SizesFollowTheEncoding) {
  std::unique_ptr<KeldaAmf0Object> object(KeldaAmf0Any::object());
  object->set("ab", KeldaAmf0Any::number(1));
  // Marker, then name length, name and number, then the object end: 17 bytes. Names have no type
  // marker, which is why "ab" takes 4 bytes here and would take 5 as a string value.
  EXPECT_EQ(object->total_size(), 1 + (2 + 2 + 9) + 3);
  EXPECT_EQ(KeldaAmf0Size::object(object.get()), 17);

  std::unique_ptr<KeldaAmf0EcmaArray> array(KeldaAmf0Any::ecma_array());
  array->set("s", KeldaAmf0Any::str("xyz"));
  // The array takes ownership of what it is given, so it gets a copy; passing object.get() would
  // leave the same object with two owners.
  array->set("o", object->copy());
  // The parts come to 5 + 9 + 20 + 3 = 37. The nested object brings its full 17 bytes, including
  // its own marker and end.
  EXPECT_EQ(array->total_size(), 1 + 4 + (2 + 1 + 6) + (2 + 1 + 17) + 3);

  std::unique_ptr<KeldaAmf0StrictArray> list(KeldaAmf0Any::strict_array());
  list->append(KeldaAmf0Any::undefined());
  list->append(KeldaAmf0Any::boolean(false));
  EXPECT_EQ(KeldaAmf0Size::strict_array(list.get()), 5 + 1 + 2);

  EXPECT_EQ(KeldaAmf0Size::utf8("abcd"), 6);
  EXPECT_EQ(KeldaAmf0Size::str("abcd"), 7);
  // The zero byte in the middle counts: the length comes from the std::string, not from a search
  // for the terminator, so the result is 1 + 2 + 3.
  EXPECT_EQ(KeldaAmf0Size::str(std::string("a\0b", 3)), 6);
  EXPECT_EQ(KeldaAmf0Size::number(), 9);
  EXPECT_EQ(KeldaAmf0Size::date(), 11);
  EXPECT_EQ(KeldaAmf0Size::null(), 1);
  EXPECT_EQ(KeldaAmf0Size::undefined(), 1);
  EXPECT_EQ(KeldaAmf0Size::boolean(), 2);
  EXPECT_EQ(KeldaAmf0Size::object_eof(), 3);
  // A null pointer has size 0, which no real value has, since even null and undefined take one
  // byte.
  EXPECT_EQ(KeldaAmf0Size::any(nullptr), 0);
  EXPECT_EQ(KeldaAmf0Size::object(nullptr), 0);
  EXPECT_EQ(KeldaAmf0Size::ecma_array(nullptr), 0);
  EXPECT_EQ(KeldaAmf0Size::strict_array(nullptr), 0);
}

// Makes values on one thread and deletes them on another, so memory handling must not tie a value
// to the thread that created it.
TEST(Amf0ValueTest, ValuesMayBeMadeAndDeletedOnDifferentThreads) {
  std::vector<KeldaAmf0Any*> made;
  std::thread maker([&] {
    for (int i = 0; i < 10000; ++i) made.push_back(KeldaAmf0Any::number(i));
    made.push_back(KeldaAmf0Any::object());
  });
  // Joining before the second thread starts means that `made` is not used by two threads at once.
  // What is tested is the handover, not simultaneous use.
  maker.join();
  std::thread deleter([&] {
    for (KeldaAmf0Any* value : made) delete value;
  });
  deleter.join();
  // Shows that the main thread can still create values once both other threads have ended.
  std::unique_ptr<KeldaAmf0Any> after(KeldaAmf0Any::str("after"));
  EXPECT_EQ(after->to_str(), "after");
}

}  // namespace
