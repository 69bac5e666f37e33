// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// In-memory AMF0 values: numbers, booleans, strings, dates, null, undefined, the object end,
/// objects and ECMA arrays (insertion-ordered property lists) and strict arrays.
///
/// Ownership: the factories of KeldaAmf0Any, copy() and discovery() return a new value the
/// caller frees with delete. A value handed to set() or append() belongs to the container,
/// which deletes it when it is replaced, removed or cleared, or with the container. Lookups
/// (get_property, ensure_property_*, value_at, at) return borrowed pointers.
///
/// The conversions to_str .. set_number expect a value of the matching type (test with the
/// is_ operations first); on another type they return an empty or zero result and change
/// nothing. Encoding and decoding are declared in rate_control/amf0/amf0_codec.h.
///
/// Out of memory, the factories, set(), append() and copy() let std::bad_alloc through with
/// nothing leaked: a value handed to set() or append() that cannot be stored is deleted
/// (README: when memory runs out).
#ifndef RATE_CONTROL_AMF0_AMF0_VALUE_H
#define RATE_CONTROL_AMF0_AMF0_VALUE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rate_control/foundation/export.h"

class ByteStream;
class KeldaAmf0ObjectEOF;
class KeldaAmf0Object;
class KeldaAmf0EcmaArray;
class KeldaAmf0StrictArray;

/// The AMF0 type codes (the marker byte that starts each encoded value).
enum KeldaAmf0Marker : char {
  KELDA_AMF0_NUMBER = 0x00,        ///< KeldaAmf0Number
  KELDA_AMF0_BOOLEAN = 0x01,       ///< KeldaAmf0Boolean
  KELDA_AMF0_STRING = 0x02,        ///< KeldaAmf0String
  KELDA_AMF0_OBJECT = 0x03,        ///< KeldaAmf0Object
  KELDA_AMF0_NULL = 0x05,          ///< KeldaAmf0Null
  KELDA_AMF0_UNDEFINED = 0x06,     ///< KeldaAmf0Undefined
  KELDA_AMF0_ECMA_ARRAY = 0x08,    ///< KeldaAmf0EcmaArray
  KELDA_AMF0_OBJECT_END = 0x09,    ///< KeldaAmf0ObjectEOF
  KELDA_AMF0_STRICT_ARRAY = 0x0A,  ///< KeldaAmf0StrictArray
  KELDA_AMF0_DATE = 0x0B,          ///< KeldaAmf0Date
  KELDA_AMF0_INVALID = 0x3F,  ///< the base class's marker before a subclass sets its own
};

/// Any AMF0 value: the type tests, the conversions, the codec operations and the factories
/// of every value class.
class RATE_CONTROL_API KeldaAmf0Any {
 public:
  /// Frees the value (a container also its children).
  virtual ~KeldaAmf0Any();

  /// True for a string value (each type test compares the marker only).
  virtual bool is_string();
  /// True for a boolean value.
  virtual bool is_boolean();
  /// True for a number value.
  virtual bool is_number();
  /// True for null.
  virtual bool is_null();
  /// True for undefined.
  virtual bool is_undefined();
  /// True for an object.
  virtual bool is_object();
  /// True for the object end.
  virtual bool is_object_eof();
  /// True for an ECMA array.
  virtual bool is_ecma_array();
  /// True for a strict array.
  virtual bool is_strict_array();
  /// True for a date.
  virtual bool is_date();
  /// True for an object, object end, ECMA array or strict array.
  virtual bool is_complex_object();

  /// A copy of a string value's bytes.
  virtual std::string to_str();
  /// A string value's bytes, NUL-terminated, borrowed from the value.
  virtual const char* to_str_raw();
  /// A boolean value's truth.
  virtual bool to_boolean();
  /// A number value's double.
  virtual double to_number();
  /// A date value's raw 64 wire bits.
  virtual int64_t to_date();
  /// A date value's time zone.
  virtual int16_t to_date_time_zone();
  /// This value as an object, or null when it is of another type.
  virtual KeldaAmf0Object* to_object();
  /// This value as an ECMA array, or null when it is of another type.
  virtual KeldaAmf0EcmaArray* to_ecma_array();
  /// This value as a strict array, or null when it is of another type.
  virtual KeldaAmf0StrictArray* to_strict_array();
  /// Replaces a number value's double.
  virtual void set_number(double value);

  /// The size of the value's encoding in bytes.
  virtual int32_t total_size() = 0;
  /// Decodes the whole value, marker included, from `stream` into this value. 0 or -1.
  virtual int32_t read(ByteStream* stream) = 0;
  /// Encodes the value into `stream`. 0 or -1 (the pieces written before the failure stay).
  virtual int32_t write(ByteStream* stream) = 0;
  /// A deep copy, owned by the caller.
  virtual KeldaAmf0Any* copy() = 0;
  /// A readable multi-line dump in a new NUL-terminated buffer the caller frees with
  /// delete[]. `pdata` and `psize` (each may be null) receive the buffer and its length in
  /// bytes without the NUL. Returns null when the dump is empty.
  virtual char* human_print(char** pdata, int32_t* psize);

  /// A new string value, owned by the caller like every factory's result; str(nullptr) is
  /// the empty string.
  static KeldaAmf0Any* str(const char* value = nullptr);
  /// A new boolean value.
  static KeldaAmf0Any* boolean(bool value = false);
  /// A new number value.
  static KeldaAmf0Any* number(double value = 0.0);
  /// A new date value of raw wire bits `value` and time zone 0.
  static KeldaAmf0Any* date(int64_t value = 0);
  /// A new null value.
  static KeldaAmf0Any* null();
  /// A new undefined value.
  static KeldaAmf0Any* undefined();
  /// A new empty object.
  static KeldaAmf0Object* object();
  /// A new object end.
  static KeldaAmf0Any* object_eof();
  /// A new empty ECMA array with count 0.
  static KeldaAmf0EcmaArray* ecma_array();
  /// A new empty strict array.
  static KeldaAmf0StrictArray* strict_array();

  /// Peeks at the next value's type and stores an empty value of it, owned by the caller, in
  /// `*ppvalue`; consumes nothing. 0, or -1 at the end of the stream or on an unsupported type.
  static int32_t discovery(ByteStream* stream, KeldaAmf0Any** ppvalue);

  /// Values are small and made by the thousand when decoding, so their memory comes from a
  /// per-thread cache of recycled blocks. Any thread may delete any value.
  static void* operator new(size_t size);
  /// Returns a value's block to the calling thread's cache.
  static void operator delete(void* block, size_t size);

 protected:
  /// A value of type `marker`; only the subclasses make values.
  explicit KeldaAmf0Any(char marker = KELDA_AMF0_INVALID) : mMarker(marker) {}
  KeldaAmf0Any(const KeldaAmf0Any&) = delete;
  KeldaAmf0Any& operator=(const KeldaAmf0Any&) = delete;

  char mMarker;  ///< the value's KeldaAmf0Marker
};

/// An insertion-ordered list of (name, value) pairs with linear, byte-wise lookup. Owns its
/// values. Indexes run from 0 to count() - 1; out of that range key_at gives "",
/// key_raw_at "" and value_at null.
class RATE_CONTROL_API KeldaUnSortedHashtable {
 public:
  /// An empty list.
  KeldaUnSortedHashtable() = default;
  /// Deletes every value.
  virtual ~KeldaUnSortedHashtable();
  KeldaUnSortedHashtable(const KeldaUnSortedHashtable&) = delete;
  KeldaUnSortedHashtable& operator=(const KeldaUnSortedHashtable&) = delete;

  /// The number of pairs.
  virtual int32_t count();
  /// Deletes every value and empties the list.
  virtual void clear();
  /// A copy of the name of pair `index`.
  virtual std::string key_at(int32_t index);
  /// The name of pair `index`, NUL-terminated, borrowed from the list.
  virtual const char* key_raw_at(int32_t index);
  /// The value of pair `index`, borrowed.
  virtual KeldaAmf0Any* value_at(int32_t index);
  /// Deletes and removes the first pair named `key`, then appends (key, value) unless
  /// `value` is null; so a replaced name moves to the end and set(key, nullptr) removes it.
  virtual void set(std::string key, KeldaAmf0Any* value);
  /// The value of the first pair named `name`, or null.
  virtual KeldaAmf0Any* get_property(std::string name);
  /// As get_property, but null unless the value is a string.
  virtual KeldaAmf0Any* ensure_property_string(std::string name);
  /// As get_property, but null unless the value is a number.
  virtual KeldaAmf0Any* ensure_property_number(std::string name);
  /// Deletes and removes every pair named `name`.
  virtual void remove(std::string name);
  /// set()s a deep copy of every pair of `src`, in order.
  virtual void copy(KeldaUnSortedHashtable* src);

  /// Makes room for `count` pairs in advance; a hint only.
  void reserve(int32_t count);

 private:
  friend class KeldaAmf0Object;
  friend class KeldaAmf0EcmaArray;
  using Entry = std::pair<std::string, KeldaAmf0Any*>;

  /// set() without the copies of its by-value key.
  void replace(std::string&& key, KeldaAmf0Any* value);
  /// set() for bulk fills (decoding, copy()). Past a few dozen pairs it appends and leaves
  /// the earlier pair of the same name to drop_replaced(), so that filling stays linear
  /// however many names hostile input brings.
  void append_deferred(std::string&& key, KeldaAmf0Any* value);
  /// Deletes every pair that a later pair of the same name replaces (after append_deferred).
  void drop_replaced();
  /// Name lengths, names and encoded values of every pair.
  int32_t encoded_size();
  /// Bit of `key` in mKeyMask.
  static uint64_t key_bit(const std::string& key);
  /// The codec's loops over an object's or ECMA array's properties, end marker included
  /// (amf0_codec.cpp). `kind` names the container in the log messages.
  int32_t read_properties(ByteStream* stream, const char* kind);
  int32_t read_property_list(ByteStream* stream, const char* kind);
  int32_t write_properties(ByteStream* stream, KeldaAmf0ObjectEOF* eof, const char* kind);

  std::vector<Entry> mEntries;
  /// One bit per key ever set since the last clear(): a clear bit proves a key absent, so
  /// most inserts skip the scan for an earlier pair of the same name.
  uint64_t mKeyMask = 0;
  bool mReplacedPending = false;  ///< append_deferred left pairs for drop_replaced()
};

/// The object end: 00 00 09 on the wire. Constructible directly, for a terminator on the stack.
class RATE_CONTROL_API KeldaAmf0ObjectEOF : public KeldaAmf0Any {
 public:
  /// An object end.
  KeldaAmf0ObjectEOF() : KeldaAmf0Any(KELDA_AMF0_OBJECT_END) {}
  ~KeldaAmf0ObjectEOF() override;

  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;
};

/// A number: an IEEE-754 double.
class RATE_CONTROL_API KeldaAmf0Number : public KeldaAmf0Any {
 public:
  ~KeldaAmf0Number() override;

  double to_number() override;
  void set_number(double value) override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

 private:
  friend class KeldaAmf0Any;
  explicit KeldaAmf0Number(double value) : KeldaAmf0Any(KELDA_AMF0_NUMBER), mValue(value) {}

  double mValue;
};

/// A boolean.
class RATE_CONTROL_API KeldaAmf0Boolean : public KeldaAmf0Any {
 public:
  ~KeldaAmf0Boolean() override;

  bool to_boolean() override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

 private:
  friend class KeldaAmf0Any;
  explicit KeldaAmf0Boolean(bool value) : KeldaAmf0Any(KELDA_AMF0_BOOLEAN), mValue(value) {}

  bool mValue;
};

/// A byte string, UTF-8 by convention (not validated).
class RATE_CONTROL_API KeldaAmf0String : public KeldaAmf0Any {
 public:
  ~KeldaAmf0String() override;

  std::string to_str() override;
  const char* to_str_raw() override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

 private:
  friend class KeldaAmf0Any;
  explicit KeldaAmf0String(std::string value)
      : KeldaAmf0Any(KELDA_AMF0_STRING), mValue(std::move(value)) {}

  std::string mValue;
};

/// Null: the marker alone.
class RATE_CONTROL_API KeldaAmf0Null : public KeldaAmf0Any {
 public:
  ~KeldaAmf0Null() override;

  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

 private:
  friend class KeldaAmf0Any;
  KeldaAmf0Null() : KeldaAmf0Any(KELDA_AMF0_NULL) {}
};

/// Undefined: the marker alone.
class RATE_CONTROL_API KeldaAmf0Undefined : public KeldaAmf0Any {
 public:
  ~KeldaAmf0Undefined() override;

  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

 private:
  friend class KeldaAmf0Any;
  KeldaAmf0Undefined() : KeldaAmf0Any(KELDA_AMF0_UNDEFINED) {}
};

/// The date as its raw 64 wire bits, never converted (AMF0 writes there a double counting
/// milliseconds since 1970-01-01 UTC), and a 16-bit time zone, carried as read (AMF0 reserves
/// it and defines no unit; senders write 0).
class RATE_CONTROL_API KeldaAmf0Date : public KeldaAmf0Any {
 public:
  ~KeldaAmf0Date() override;

  int64_t to_date() override;
  int16_t to_date_time_zone() override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

  /// The raw 64 wire bits, as to_date.
  virtual int64_t date();
  /// The time zone, as to_date_time_zone.
  virtual int16_t time_zone();

 private:
  friend class KeldaAmf0Any;
  explicit KeldaAmf0Date(int64_t value) : KeldaAmf0Any(KELDA_AMF0_DATE), mDateValue(value) {}

  int64_t mDateValue;
  int16_t mTimeZone = 0;
};

/// An anonymous object: named properties in insertion order, ended by 00 00 09 on the wire.
class RATE_CONTROL_API KeldaAmf0Object : public KeldaAmf0Any {
 public:
  ~KeldaAmf0Object() override;

  KeldaAmf0Object* to_object() override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

  /// @copydoc KeldaUnSortedHashtable::clear()
  virtual void clear();
  /// @copydoc KeldaUnSortedHashtable::count()
  virtual int32_t count();
  /// @copydoc KeldaUnSortedHashtable::key_at()
  virtual std::string key_at(int32_t index);
  /// @copydoc KeldaUnSortedHashtable::key_raw_at()
  virtual const char* key_raw_at(int32_t index);
  /// @copydoc KeldaUnSortedHashtable::value_at()
  virtual KeldaAmf0Any* value_at(int32_t index);
  /// @copydoc KeldaUnSortedHashtable::set()
  virtual void set(std::string key, KeldaAmf0Any* value);
  /// @copydoc KeldaUnSortedHashtable::get_property()
  virtual KeldaAmf0Any* get_property(std::string name);
  /// @copydoc KeldaUnSortedHashtable::ensure_property_string()
  virtual KeldaAmf0Any* ensure_property_string(std::string name);
  /// @copydoc KeldaUnSortedHashtable::ensure_property_number()
  virtual KeldaAmf0Any* ensure_property_number(std::string name);
  /// @copydoc KeldaUnSortedHashtable::remove()
  virtual void remove(std::string name);

 private:
  friend class KeldaAmf0Any;
  KeldaAmf0Object() : KeldaAmf0Any(KELDA_AMF0_OBJECT) {}

  KeldaUnSortedHashtable mProperties;
  KeldaAmf0ObjectEOF mEof;  ///< the terminator written after the properties
};

/// An associative array: like the object, plus the 32-bit count that precedes the properties
/// on the wire. The count is stored as read (0 for a new array) and written back as stored;
/// it does not follow set() and is not checked against the properties.
class RATE_CONTROL_API KeldaAmf0EcmaArray : public KeldaAmf0Any {
 public:
  ~KeldaAmf0EcmaArray() override;

  KeldaAmf0EcmaArray* to_ecma_array() override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

  /// @copydoc KeldaUnSortedHashtable::clear()
  virtual void clear();
  /// @copydoc KeldaUnSortedHashtable::count()
  virtual int32_t count();
  /// @copydoc KeldaUnSortedHashtable::key_at()
  virtual std::string key_at(int32_t index);
  /// @copydoc KeldaUnSortedHashtable::key_raw_at()
  virtual const char* key_raw_at(int32_t index);
  /// @copydoc KeldaUnSortedHashtable::value_at()
  virtual KeldaAmf0Any* value_at(int32_t index);
  /// @copydoc KeldaUnSortedHashtable::set()
  virtual void set(std::string key, KeldaAmf0Any* value);
  /// @copydoc KeldaUnSortedHashtable::get_property()
  virtual KeldaAmf0Any* get_property(std::string name);
  /// @copydoc KeldaUnSortedHashtable::ensure_property_string()
  virtual KeldaAmf0Any* ensure_property_string(std::string name);
  /// @copydoc KeldaUnSortedHashtable::ensure_property_number()
  virtual KeldaAmf0Any* ensure_property_number(std::string name);

 private:
  friend class KeldaAmf0Any;
  KeldaAmf0EcmaArray() : KeldaAmf0Any(KELDA_AMF0_ECMA_ARRAY) {}

  KeldaUnSortedHashtable mProperties;
  KeldaAmf0ObjectEOF mEof;  ///< the terminator written after the properties
  int32_t mCount = 0;       ///< the count as read from the wire
};

/// An ordered list of values, written with their number in front.
class RATE_CONTROL_API KeldaAmf0StrictArray : public KeldaAmf0Any {
 public:
  /// Deletes every element.
  ~KeldaAmf0StrictArray() override;

  KeldaAmf0StrictArray* to_strict_array() override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

  /// Deletes every element.
  virtual void clear();
  /// The number of elements.
  virtual int32_t count();
  /// The element at `index`, borrowed; throws std::out_of_range outside 0 .. count() - 1.
  virtual KeldaAmf0Any* at(int32_t index);
  /// Adds `value` (now owned by the array) at the end.
  virtual void append(KeldaAmf0Any* value);

 private:
  friend class KeldaAmf0Any;
  KeldaAmf0StrictArray() : KeldaAmf0Any(KELDA_AMF0_STRICT_ARRAY) {}

  std::vector<KeldaAmf0Any*> mElements;
};

/// Encoded sizes in bytes. The container forms and any() give the value's total_size(), or 0
/// for null.
class RATE_CONTROL_API KeldaAmf0Size {
 public:
  static int32_t utf8(std::string value);  ///< 2-byte length and the bytes
  static int32_t str(std::string value);   ///< marker, length and bytes
  static int32_t number();                               ///< 9: marker and double
  static int32_t date();                                 ///< 11: marker, double and time zone
  static int32_t null();                                 ///< 1: the marker
  static int32_t undefined();                            ///< 1: the marker
  static int32_t boolean();                              ///< 2: marker and byte
  static int32_t object(KeldaAmf0Object* obj);           ///< the object's total_size()
  static int32_t object_eof();                           ///< 3: 00 00 09
  static int32_t ecma_array(KeldaAmf0EcmaArray* arr);    ///< the array's total_size()
  static int32_t strict_array(KeldaAmf0StrictArray* arr);  ///< the array's total_size()
  static int32_t any(KeldaAmf0Any* value);               ///< the value's total_size()
};

#endif  // RATE_CONTROL_AMF0_AMF0_VALUE_H
