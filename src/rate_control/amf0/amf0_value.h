// In-memory AMF0 values: numbers, booleans, strings, dates, null, undefined, the object end,
// objects and ECMA arrays (insertion-ordered property lists) and strict arrays.
//
// Ownership: the factories of KeldaAmf0Any, copy() and discovery() return a new value the
// caller frees with delete. A value handed to set() or append() belongs to the container,
// which deletes it when it is replaced, removed or cleared, or with the container. Lookups
// (get_property, ensure_property_*, value_at, at) return borrowed pointers.
//
// The conversions to_str .. set_number expect a value of the matching type (test with the
// is_ operations first); on another type they return an empty or zero result and change
// nothing. Encoding and decoding are declared in rate_control/amf0/amf0_codec.h.
//
// Out of memory, the factories, set(), append() and copy() let std::bad_alloc through with
// nothing leaked: a value handed to set() or append() that cannot be stored is deleted
// (README: when memory runs out).
#ifndef RATE_CONTROL_AMF0_AMF0_VALUE_H
#define RATE_CONTROL_AMF0_AMF0_VALUE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ByteStream;
class KeldaAmf0ObjectEOF;
class KeldaAmf0Object;
class KeldaAmf0EcmaArray;
class KeldaAmf0StrictArray;

// The AMF0 type codes (the marker byte that starts each encoded value).
enum KeldaAmf0Marker : char {
  KELDA_AMF0_NUMBER = 0x00,
  KELDA_AMF0_BOOLEAN = 0x01,
  KELDA_AMF0_STRING = 0x02,
  KELDA_AMF0_OBJECT = 0x03,
  KELDA_AMF0_NULL = 0x05,
  KELDA_AMF0_UNDEFINED = 0x06,
  KELDA_AMF0_ECMA_ARRAY = 0x08,
  KELDA_AMF0_OBJECT_END = 0x09,
  KELDA_AMF0_STRICT_ARRAY = 0x0A,
  KELDA_AMF0_DATE = 0x0B,
  KELDA_AMF0_INVALID = 0x3F,  // the base class's marker before a subclass sets its own
};

class KeldaAmf0Any {
 public:
  virtual ~KeldaAmf0Any();

  // Type tests; each compares the marker only.
  virtual bool is_string();
  virtual bool is_boolean();
  virtual bool is_number();
  virtual bool is_null();
  virtual bool is_undefined();
  virtual bool is_object();
  virtual bool is_object_eof();
  virtual bool is_ecma_array();
  virtual bool is_strict_array();
  virtual bool is_date();
  // Object, object end, ECMA array or strict array.
  virtual bool is_complex_object();

  // A copy of a string value's bytes.
  virtual std::string to_str();
  // A string value's bytes, NUL-terminated, borrowed from the value.
  virtual const char* to_str_raw();
  virtual bool to_boolean();
  virtual double to_number();
  // A date value's raw 64 wire bits and its time zone.
  virtual int64_t to_date();
  virtual int16_t to_date_time_zone();
  // This value as a container, or null when it is of another type.
  virtual KeldaAmf0Object* to_object();
  virtual KeldaAmf0EcmaArray* to_ecma_array();
  virtual KeldaAmf0StrictArray* to_strict_array();
  // Replaces a number value's double.
  virtual void set_number(double value);

  // The size of the value's encoding in bytes.
  virtual int32_t total_size() = 0;
  // Decodes the whole value, marker included, from `stream` into this value. 0 or -1.
  virtual int32_t read(ByteStream* stream) = 0;
  // Encodes the value into `stream`. 0 or -1 (the pieces written before the failure stay).
  virtual int32_t write(ByteStream* stream) = 0;
  // A deep copy, owned by the caller.
  virtual KeldaAmf0Any* copy() = 0;
  // A readable multi-line dump in a new NUL-terminated buffer the caller frees with
  // delete[]. `pdata` and `psize` (each may be null) receive the buffer and its length
  // without the NUL. Returns null when the dump is empty.
  virtual char* human_print(char** pdata, int32_t* psize);

  // Factories; the caller owns the result. str(nullptr) is the empty string.
  static KeldaAmf0Any* str(const char* value = nullptr);
  static KeldaAmf0Any* boolean(bool value = false);
  static KeldaAmf0Any* number(double value = 0.0);
  static KeldaAmf0Any* date(int64_t value = 0);
  static KeldaAmf0Any* null();
  static KeldaAmf0Any* undefined();
  static KeldaAmf0Object* object();
  static KeldaAmf0Any* object_eof();
  static KeldaAmf0EcmaArray* ecma_array();
  static KeldaAmf0StrictArray* strict_array();

  // Peeks at the next value's type and stores an empty value of it, owned by the caller, in
  // `*ppvalue`; consumes nothing. 0, or -1 at the end of the stream or on an unsupported type.
  static int32_t discovery(ByteStream* stream, KeldaAmf0Any** ppvalue);

  // Values are small and made by the thousand when decoding, so their memory comes from a
  // per-thread cache of recycled blocks. Any thread may delete any value.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 protected:
  explicit KeldaAmf0Any(char marker = KELDA_AMF0_INVALID) : mMarker(marker) {}
  KeldaAmf0Any(const KeldaAmf0Any&) = delete;
  KeldaAmf0Any& operator=(const KeldaAmf0Any&) = delete;

  char mMarker;
};

// An insertion-ordered list of (name, value) pairs with linear, byte-wise lookup. Owns its
// values. Indexes run from 0 to count() - 1; out of that range key_at gives "",
// key_raw_at "" and value_at null.
class KeldaUnSortedHashtable {
 public:
  KeldaUnSortedHashtable() = default;
  // Deletes every value.
  virtual ~KeldaUnSortedHashtable();
  KeldaUnSortedHashtable(const KeldaUnSortedHashtable&) = delete;
  KeldaUnSortedHashtable& operator=(const KeldaUnSortedHashtable&) = delete;

  virtual int32_t count();
  // Deletes every value and empties the list.
  virtual void clear();
  virtual std::string key_at(int32_t index);
  virtual const char* key_raw_at(int32_t index);
  virtual KeldaAmf0Any* value_at(int32_t index);
  // Deletes and removes the first pair named `key`, then appends (key, value) unless
  // `value` is null; so a replaced name moves to the end and set(key, nullptr) removes it.
  virtual void set(std::string key, KeldaAmf0Any* value);
  // The value of the first pair named `name`, or null.
  virtual KeldaAmf0Any* get_property(std::string name);
  // As get_property, but null unless the value is a string (or a number).
  virtual KeldaAmf0Any* ensure_property_string(std::string name);
  virtual KeldaAmf0Any* ensure_property_number(std::string name);
  // Deletes and removes every pair named `name`.
  virtual void remove(std::string name);
  // set()s a deep copy of every pair of `src`, in order.
  virtual void copy(KeldaUnSortedHashtable* src);

  // Makes room for `count` pairs in advance; a hint only.
  void reserve(int32_t count);

 private:
  friend class KeldaAmf0Object;
  friend class KeldaAmf0EcmaArray;
  using Entry = std::pair<std::string, KeldaAmf0Any*>;

  // set() without the copies of its by-value key.
  void replace(std::string&& key, KeldaAmf0Any* value);
  // set() for bulk fills (decoding, copy()). Past a few dozen pairs it appends and leaves
  // the earlier pair of the same name to drop_replaced(), so that filling stays linear
  // however many names hostile input brings.
  void append_deferred(std::string&& key, KeldaAmf0Any* value);
  // Deletes every pair that a later pair of the same name replaces (after append_deferred).
  void drop_replaced();
  // Name lengths, names and encoded values of every pair.
  int32_t encoded_size();
  // Bit of `key` in mKeyMask.
  static uint64_t key_bit(const std::string& key);
  // The codec's loops over an object's or ECMA array's properties, end marker included
  // (amf0_codec.cpp). `kind` names the container in the log messages.
  int32_t read_properties(ByteStream* stream, const char* kind);
  int32_t read_property_list(ByteStream* stream, const char* kind);
  int32_t write_properties(ByteStream* stream, KeldaAmf0ObjectEOF* eof, const char* kind);

  std::vector<Entry> mEntries;
  // One bit per key ever set since the last clear(): a clear bit proves a key absent, so
  // most inserts skip the scan for an earlier pair of the same name.
  uint64_t mKeyMask = 0;
  bool mReplacedPending = false;  // append_deferred left pairs for drop_replaced()
};

// The object end: 00 00 09 on the wire. Constructible directly, for a terminator on the stack.
class KeldaAmf0ObjectEOF : public KeldaAmf0Any {
 public:
  KeldaAmf0ObjectEOF() : KeldaAmf0Any(KELDA_AMF0_OBJECT_END) {}
  ~KeldaAmf0ObjectEOF() override;

  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;
};

class KeldaAmf0Number : public KeldaAmf0Any {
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

class KeldaAmf0Boolean : public KeldaAmf0Any {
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

// A byte string, UTF-8 by convention (not validated).
class KeldaAmf0String : public KeldaAmf0Any {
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

class KeldaAmf0Null : public KeldaAmf0Any {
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

class KeldaAmf0Undefined : public KeldaAmf0Any {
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

// The date as its raw 64 wire bits (never converted) and a 16-bit time zone.
class KeldaAmf0Date : public KeldaAmf0Any {
 public:
  ~KeldaAmf0Date() override;

  int64_t to_date() override;
  int16_t to_date_time_zone() override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

  virtual int64_t date();
  virtual int16_t time_zone();

 private:
  friend class KeldaAmf0Any;
  explicit KeldaAmf0Date(int64_t value) : KeldaAmf0Any(KELDA_AMF0_DATE), mDateValue(value) {}

  int64_t mDateValue;
  int16_t mTimeZone = 0;
};

// An anonymous object: named properties in insertion order, ended by 00 00 09 on the wire.
class KeldaAmf0Object : public KeldaAmf0Any {
 public:
  ~KeldaAmf0Object() override;

  KeldaAmf0Object* to_object() override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

  // The property-list operations of KeldaUnSortedHashtable, on this object's properties.
  virtual void clear();
  virtual int32_t count();
  virtual std::string key_at(int32_t index);
  virtual const char* key_raw_at(int32_t index);
  virtual KeldaAmf0Any* value_at(int32_t index);
  virtual void set(std::string key, KeldaAmf0Any* value);
  virtual KeldaAmf0Any* get_property(std::string name);
  virtual KeldaAmf0Any* ensure_property_string(std::string name);
  virtual KeldaAmf0Any* ensure_property_number(std::string name);
  virtual void remove(std::string name);

 private:
  friend class KeldaAmf0Any;
  KeldaAmf0Object() : KeldaAmf0Any(KELDA_AMF0_OBJECT) {}

  KeldaUnSortedHashtable mProperties;
  KeldaAmf0ObjectEOF mEof;  // the terminator written after the properties
};

// An associative array: like the object, plus the 32-bit count that precedes the properties
// on the wire. The count is stored as read (0 for a new array) and written back as stored;
// it does not follow set() and is not checked against the properties.
class KeldaAmf0EcmaArray : public KeldaAmf0Any {
 public:
  ~KeldaAmf0EcmaArray() override;

  KeldaAmf0EcmaArray* to_ecma_array() override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

  // The property-list operations of KeldaUnSortedHashtable, on this array's properties.
  virtual void clear();
  virtual int32_t count();
  virtual std::string key_at(int32_t index);
  virtual const char* key_raw_at(int32_t index);
  virtual KeldaAmf0Any* value_at(int32_t index);
  virtual void set(std::string key, KeldaAmf0Any* value);
  virtual KeldaAmf0Any* get_property(std::string name);
  virtual KeldaAmf0Any* ensure_property_string(std::string name);
  virtual KeldaAmf0Any* ensure_property_number(std::string name);

 private:
  friend class KeldaAmf0Any;
  KeldaAmf0EcmaArray() : KeldaAmf0Any(KELDA_AMF0_ECMA_ARRAY) {}

  KeldaUnSortedHashtable mProperties;
  KeldaAmf0ObjectEOF mEof;  // the terminator written after the properties
  int32_t mCount = 0;       // the count as read from the wire
};

// An ordered list of values, written with their number in front.
class KeldaAmf0StrictArray : public KeldaAmf0Any {
 public:
  // Deletes every element.
  ~KeldaAmf0StrictArray() override;

  KeldaAmf0StrictArray* to_strict_array() override;
  int32_t total_size() override;
  int32_t read(ByteStream* stream) override;
  int32_t write(ByteStream* stream) override;
  KeldaAmf0Any* copy() override;

  // Deletes every element.
  virtual void clear();
  virtual int32_t count();
  // The element at `index`, borrowed; throws std::out_of_range outside 0 .. count() - 1.
  virtual KeldaAmf0Any* at(int32_t index);
  // Adds `value` (now owned by the array) at the end.
  virtual void append(KeldaAmf0Any* value);

 private:
  friend class KeldaAmf0Any;
  KeldaAmf0StrictArray() : KeldaAmf0Any(KELDA_AMF0_STRICT_ARRAY) {}

  std::vector<KeldaAmf0Any*> mElements;
};

// Encoded sizes in bytes. The container forms and any() give the value's total_size(), or 0
// for null.
class KeldaAmf0Size {
 public:
  static int32_t utf8(std::string value);  // 2-byte length and the bytes
  static int32_t str(std::string value);   // marker, length and bytes
  static int32_t number();
  static int32_t date();
  static int32_t null();
  static int32_t undefined();
  static int32_t boolean();
  static int32_t object(KeldaAmf0Object* obj);
  static int32_t object_eof();
  static int32_t ecma_array(KeldaAmf0EcmaArray* arr);
  static int32_t strict_array(KeldaAmf0StrictArray* arr);
  static int32_t any(KeldaAmf0Any* value);
};

#endif  // RATE_CONTROL_AMF0_AMF0_VALUE_H
