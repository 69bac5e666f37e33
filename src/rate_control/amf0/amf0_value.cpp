// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/amf0/amf0_value.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace {

// Encoded sizes of the fixed-width values: marker plus payload.
constexpr int32_t kNumberSize = 1 + 8;
constexpr int32_t kBooleanSize = 1 + 1;
constexpr int32_t kDateSize = 1 + 8 + 2;
constexpr int32_t kMarkerOnlySize = 1;
// The two zero length bytes of an empty name, then the end marker.
constexpr int32_t kObjectEofSize = 3;
constexpr int32_t kUtf8LengthSize = 2;
// The element count that follows the marker of ECMA and strict arrays.
constexpr int32_t kCountSize = 4;

// Tables up to this size drop an earlier pair of the same name at once in bulk fills.
constexpr size_t kEagerReplaceLimit = 64;

// With a count of 0 no index passes, so lookups in an empty container take the out-of-range path.
bool InRange(int32_t index, size_t count) {
  return index >= 0 && static_cast<size_t>(index) < count;
}

// Byte-wise equality that settles most mismatches before calling memcmp.
bool SameKey(const std::string& a, const std::string& b) {
  // Sizes are compared first, so once `a` is known to be non-empty, `b` is too and both first
  // bytes can be read.
  return a.size() == b.size() &&
         (a.empty() || (a[0] == b[0] && memcmp(a.data(), b.data(), a.size()) == 0));
}

// Recycles the blocks of small values per thread, so decoding does not go through malloc
// for every value. Builds with AddressSanitizer use plain new and delete, so that the
// sanitizer sees every value's lifetime.
#if defined(__SANITIZE_ADDRESS__)
#define KELDA_AMF0_VALUE_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELDA_AMF0_VALUE_CACHE 0
#endif
#endif
#ifndef KELDA_AMF0_VALUE_CACHE
#define KELDA_AMF0_VALUE_CACHE 1
#endif

#if KELDA_AMF0_VALUE_CACHE
constexpr size_t kBlockGranule = 16;
// Class 0 holds blocks of 16 bytes and class 7 blocks of 128, in steps of kBlockGranule.
constexpr size_t kBlockClasses = 8;     // blocks of up to 128 bytes are cached
// With every class full, a thread keeps 4096 * (16 + 32 + ... + 128) bytes, which is 2.25 MiB.
constexpr int kMaxCachedBlocks = 4096;  // per class and thread

// The link is stored inside the freed block itself, so a cached block needs no extra memory. The
// smallest block, 16 bytes, has room for it.
struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so it stays usable while the thread ends; the reaper below
// empties it and closes it when the thread's thread_local objects are destroyed.
struct BlockCache {
  FreeBlock* heads[kBlockClasses];
  int counts[kBlockClasses];
  bool reaperArmed;
  bool closed;
};
// Thread-local storage starts zeroed, so a new thread begins with empty lists, the reaper not
// armed and the cache open.
thread_local BlockCache tCache;

struct BlockCacheReaper {
  ~BlockCacheReaper() {
    // Closed before the lists are emptied: values deleted later, by thread_local objects destroyed
    // after this one, then go straight to the global heap instead of into a list nobody would
    // free.
    tCache.closed = true;
    for (FreeBlock*& head : tCache.heads) {
      while (head != nullptr) {
        FreeBlock* next = head->next;
        ::operator delete(head);
        head = next;
      }
    }
  }
};
thread_local BlockCacheReaper tCacheReaper;

// Rounds up to whole granules and counts from 0: 40 bytes give (40 + 15) / 16 - 1 = 2, the 48-byte
// class. 128 bytes give 7, the last cached class, and 129 give 8, which is not cached.
size_t BlockClassOf(size_t size) { return (size + kBlockGranule - 1) / kBlockGranule - 1; }

// This thread's cache, with its reaper armed.
BlockCache& ThreadCache() {
  BlockCache& cache = tCache;
  // The flag stays set after the reaper has run, so a late call does not touch the destroyed
  // reaper again.
  if (!cache.reaperArmed) {
    // The first use constructs the reaper, which registers its destructor for this thread.
    static_cast<void>(&tCacheReaper);
    cache.reaperArmed = true;
  }
  return cache;
}

// Pops the most recently freed block of the class, or falls back to the global heap when the list
// is empty, the cache is closed or the size is too large. The block's old contents are not
// cleared.
void* TakeBlock(size_t size) {
  const size_t cls = BlockClassOf(size);
  if (cls >= kBlockClasses) return ::operator new(size);
  BlockCache& cache = ThreadCache();
  if (FreeBlock* block = cache.closed ? nullptr : cache.heads[cls]) {
    cache.heads[cls] = block->next;
    --cache.counts[cls];
    return block;
  }
  // Always whole granules: any thread's cache may get the block back and hand it out for
  // any size of its class.
  return ::operator new((cls + 1) * kBlockGranule);
}

// `size` must be the size the block was requested with, since it selects the list. A wrong class
// could later hand out a block that is too small. The block joins the list of the thread that
// frees it, whichever thread allocated it.
void GiveBlock(void* block, size_t size) {
  BlockCache& cache = ThreadCache();
  const size_t cls = BlockClassOf(size);
  // A full list sends further blocks to the global heap, which bounds what a thread holds after
  // deleting a large tree.
  if (cache.closed || cls >= kBlockClasses || cache.counts[cls] >= kMaxCachedBlocks) {
    ::operator delete(block);
    return;
  }
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  freed->next = cache.heads[cls];
  cache.heads[cls] = freed;
  ++cache.counts[cls];
}
#endif

}  // namespace

// --- KeldaAmf0Any ---

#if KELDA_AMF0_VALUE_CACHE
void* KeldaAmf0Any::operator new(size_t size) { return TakeBlock(size); }
void KeldaAmf0Any::operator delete(void* block, size_t size) { GiveBlock(block, size); }
#else
void* KeldaAmf0Any::operator new(size_t size) { return ::operator new(size); }
void KeldaAmf0Any::operator delete(void* block, size_t) { ::operator delete(block); }
#endif

KeldaAmf0Any::~KeldaAmf0Any() = default;

bool KeldaAmf0Any::is_string() { return mMarker == KELDA_AMF0_STRING; }
bool KeldaAmf0Any::is_boolean() { return mMarker == KELDA_AMF0_BOOLEAN; }
bool KeldaAmf0Any::is_number() { return mMarker == KELDA_AMF0_NUMBER; }
bool KeldaAmf0Any::is_null() { return mMarker == KELDA_AMF0_NULL; }
bool KeldaAmf0Any::is_undefined() { return mMarker == KELDA_AMF0_UNDEFINED; }
bool KeldaAmf0Any::is_object() { return mMarker == KELDA_AMF0_OBJECT; }
bool KeldaAmf0Any::is_object_eof() { return mMarker == KELDA_AMF0_OBJECT_END; }
bool KeldaAmf0Any::is_ecma_array() { return mMarker == KELDA_AMF0_ECMA_ARRAY; }
bool KeldaAmf0Any::is_strict_array() { return mMarker == KELDA_AMF0_STRICT_ARRAY; }
bool KeldaAmf0Any::is_date() { return mMarker == KELDA_AMF0_DATE; }
// The object end counts as complex too, although it holds no properties.
bool KeldaAmf0Any::is_complex_object() {
  return is_object() || is_object_eof() || is_ecma_array() || is_strict_array();
}

// The conversions answer neutrally here; each value class overrides its own.
std::string KeldaAmf0Any::to_str() { return std::string(); }
const char* KeldaAmf0Any::to_str_raw() { return ""; }
bool KeldaAmf0Any::to_boolean() { return false; }
double KeldaAmf0Any::to_number() { return 0.0; }
int64_t KeldaAmf0Any::to_date() { return 0; }
int16_t KeldaAmf0Any::to_date_time_zone() { return 0; }
KeldaAmf0Object* KeldaAmf0Any::to_object() { return nullptr; }
KeldaAmf0EcmaArray* KeldaAmf0Any::to_ecma_array() { return nullptr; }
KeldaAmf0StrictArray* KeldaAmf0Any::to_strict_array() { return nullptr; }
// Has no effect unless the class overrides it, as KeldaAmf0Number does; the value keeps its type.
void KeldaAmf0Any::set_number(double) {}

// Null becomes an empty string, because constructing std::string from a null pointer is undefined.
// The text ends at the first zero byte, so a string with embedded zeros cannot be made this way.
KeldaAmf0Any* KeldaAmf0Any::str(const char* value) {
  return new KeldaAmf0String(value == nullptr ? std::string() : std::string(value));
}
KeldaAmf0Any* KeldaAmf0Any::boolean(bool value) { return new KeldaAmf0Boolean(value); }
KeldaAmf0Any* KeldaAmf0Any::number(double value) { return new KeldaAmf0Number(value); }
KeldaAmf0Any* KeldaAmf0Any::date(int64_t value) { return new KeldaAmf0Date(value); }
KeldaAmf0Any* KeldaAmf0Any::null() { return new KeldaAmf0Null(); }
KeldaAmf0Any* KeldaAmf0Any::undefined() { return new KeldaAmf0Undefined(); }
KeldaAmf0Object* KeldaAmf0Any::object() { return new KeldaAmf0Object(); }
KeldaAmf0Any* KeldaAmf0Any::object_eof() { return new KeldaAmf0ObjectEOF(); }
KeldaAmf0EcmaArray* KeldaAmf0Any::ecma_array() { return new KeldaAmf0EcmaArray(); }
KeldaAmf0StrictArray* KeldaAmf0Any::strict_array() { return new KeldaAmf0StrictArray(); }

// --- KeldaUnSortedHashtable ---

namespace {

// Makes room for one more element before anything changes, so that storing it cannot fail;
// out of memory, `value` (about to be owned) is deleted and std::bad_alloc goes on.
template <class Vector>
void ReserveOneMore(Vector& vector, KeldaAmf0Any* value) {
  if (vector.size() < vector.capacity()) return;
  try {
    // Capacity grows 4, 8, 16 and so on, so appending n elements moves each one a constant number
    // of times on average.
    vector.reserve(vector.empty() ? 4 : vector.size() * 2);
  } catch (const std::bad_alloc&) {
    delete value;
    throw;
  }
}

}  // namespace

KeldaUnSortedHashtable::~KeldaUnSortedHashtable() { clear(); }

int32_t KeldaUnSortedHashtable::count() { return static_cast<int32_t>(mEntries.size()); }

// The entries hold plain pointers, so the values must be deleted before the vector drops them. The
// mask can restart at 0 because no name is left.
void KeldaUnSortedHashtable::clear() {
  for (Entry& entry : mEntries) delete entry.second;
  mEntries.clear();
  mKeyMask = 0;
}

// An index out of range gives an empty string, which looks the same as a property whose name is
// empty.
std::string KeldaUnSortedHashtable::key_at(int32_t index) {
  return InRange(index, mEntries.size()) ? mEntries[index].first : std::string();
}

// The pointer refers to the name stored in the table and must not be used after the table changes,
// since entries may move.
const char* KeldaUnSortedHashtable::key_raw_at(int32_t index) {
  return InRange(index, mEntries.size()) ? mEntries[index].first.c_str() : "";
}

KeldaAmf0Any* KeldaUnSortedHashtable::value_at(int32_t index) {
  return InRange(index, mEntries.size()) ? mEntries[index].second : nullptr;
}

void KeldaUnSortedHashtable::set(std::string key, KeldaAmf0Any* value) {
  replace(std::move(key), value);
}

// Maps a name to one of 64 bits from its length and its first and last bytes. For "ab": 97 * 7 +
// 98 = 777, plus the length 2 is 779, and 779 & 63 = 11. Different names may share a bit, so a set
// bit means "perhaps present" and a clear bit means "surely absent".
uint64_t KeldaUnSortedHashtable::key_bit(const std::string& key) {
  const size_t mix =
      key.empty() ? 0 : static_cast<uint8_t>(key.front()) * 7u + static_cast<uint8_t>(key.back());
  return uint64_t{1} << ((key.size() + mix) & 63);
}

// Stores `value` under `key` and deletes the value it replaces; a null `value` just removes the
// name. The new pair goes to the end, not into the old position: setting a again in a, b gives b,
// a.
void KeldaUnSortedHashtable::replace(std::string&& key, KeldaAmf0Any* value) {
  // Done before the old pair is deleted, so running out of memory leaves the table as it was.
  if (value != nullptr) ReserveOneMore(mEntries, value);
  const uint64_t bit = key_bit(key);
  // A clear bit proves the name is new and saves the scan, which keeps filling a small table with
  // distinct names cheap.
  if ((mKeyMask & bit) != 0) {
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
      if (SameKey(it->first, key)) {
        delete it->second;
        mEntries.erase(it);
        // Stopping at the first match is enough, since names are unique outside an unfinished bulk
        // fill.
        break;
      }
    }
  }
  if (value == nullptr) return;
  mEntries.emplace_back(std::move(key), value);
  // Bits are added here but not taken away on removal, because another name may share the bit. A
  // stale bit costs one needless scan.
  mKeyMask |= bit;
}

// Bulk-fill variant of replace(). Below 64 pairs it replaces at once; from then on it appends
// without searching, so a long list of names does not cost a full scan per pair. Until
// drop_replaced() runs, a name may occur twice and get_property() would return the older value.
void KeldaUnSortedHashtable::append_deferred(std::string&& key, KeldaAmf0Any* value) {
  if (mEntries.size() < kEagerReplaceLimit) {
    replace(std::move(key), value);
    return;
  }
  ReserveOneMore(mEntries, value);
  mKeyMask |= key_bit(key);
  mEntries.emplace_back(std::move(key), value);
  mReplacedPending = true;
}

// Keeps the last pair of each name and deletes the earlier ones, giving the same order as
// immediate replacement: a, b, a becomes b, a. Takes expected linear time.
void KeldaUnSortedHashtable::drop_replaced() {
  if (!mReplacedPending) return;
  // The decisions are all made before any pair is touched, so a failed allocation here leaves the
  // table whole and the pending flag set.
  std::vector<bool> keep(mEntries.size());
  {
    // The keys are views into the names in mEntries, so the map lives in its own scope and is gone
    // before those names are moved.
    std::unordered_map<std::string_view, size_t> lastIndex;
    lastIndex.reserve(mEntries.size());
    for (size_t i = 0; i < mEntries.size(); ++i) lastIndex[mEntries[i].first] = i;
    for (size_t i = 0; i < mEntries.size(); ++i) keep[i] = lastIndex[mEntries[i].first] == i;
  }
  mReplacedPending = false;
  size_t kept = 0;
  for (size_t i = 0; i < mEntries.size(); ++i) {
    if (!keep[i]) {
      delete mEntries[i].second;
      continue;
    }
    // Closes the gaps in place. The slot written to holds a pair that was already deleted or moved
    // forward, so no value is lost.
    if (kept != i) mEntries[kept] = std::move(mEntries[i]);
    ++kept;
  }
  // The tail holds only leftovers whose values were deleted or moved, and dropping an entry does
  // not delete its value.
  mEntries.resize(kept);
}

// The table keeps ownership of the result, which is valid until that pair is replaced or removed.
KeldaAmf0Any* KeldaUnSortedHashtable::get_property(std::string name) {
  for (Entry& entry : mEntries) {
    if (SameKey(entry.first, name)) return entry.second;
  }
  return nullptr;
}

// Checks the type without converting: a number stored under the name gives null, just like a
// missing name.
KeldaAmf0Any* KeldaUnSortedHashtable::ensure_property_string(std::string name) {
  KeldaAmf0Any* value = get_property(std::move(name));
  return value != nullptr && value->is_string() ? value : nullptr;
}

KeldaAmf0Any* KeldaUnSortedHashtable::ensure_property_number(std::string name) {
  KeldaAmf0Any* value = get_property(std::move(name));
  return value != nullptr && value->is_number() ? value : nullptr;
}

// Goes through the whole table, so it also removes duplicates left by an unfinished bulk fill.
void KeldaUnSortedHashtable::remove(std::string name) {
  for (auto it = mEntries.begin(); it != mEntries.end();) {
    if (SameKey(it->first, name)) {
      delete it->second;
      it = mEntries.erase(it);
    } else {
      ++it;
    }
  }
}

// Adds deep copies of the pairs of `src` to those already here; on equal names the copied pair
// wins.
void KeldaUnSortedHashtable::copy(KeldaUnSortedHashtable* src) {
  mEntries.reserve(mEntries.size() + src->mEntries.size());
  for (Entry& entry : src->mEntries) {
    // The name is copied before the value, so if this allocation fails there is no new value to
    // leak. From then on append_deferred() owns the copied value.
    std::string key(entry.first);
    append_deferred(std::move(key), entry.second->copy());
  }
  drop_replaced();
}

void KeldaUnSortedHashtable::reserve(int32_t count) {
  // The sign test matters: a negative count cast to size_t would ask for an enormous block.
  if (count > 0) mEntries.reserve(static_cast<size_t>(count));
}

// --- Leaf values ---

KeldaAmf0ObjectEOF::~KeldaAmf0ObjectEOF() = default;
int32_t KeldaAmf0ObjectEOF::total_size() { return kObjectEofSize; }
KeldaAmf0Any* KeldaAmf0ObjectEOF::copy() { return new KeldaAmf0ObjectEOF(); }

KeldaAmf0Number::~KeldaAmf0Number() = default;
double KeldaAmf0Number::to_number() { return mValue; }
void KeldaAmf0Number::set_number(double value) { mValue = value; }
int32_t KeldaAmf0Number::total_size() { return kNumberSize; }
KeldaAmf0Any* KeldaAmf0Number::copy() { return new KeldaAmf0Number(mValue); }

KeldaAmf0Boolean::~KeldaAmf0Boolean() = default;
bool KeldaAmf0Boolean::to_boolean() { return mValue; }
int32_t KeldaAmf0Boolean::total_size() { return kBooleanSize; }
KeldaAmf0Any* KeldaAmf0Boolean::copy() { return new KeldaAmf0Boolean(mValue); }

KeldaAmf0String::~KeldaAmf0String() = default;
std::string KeldaAmf0String::to_str() { return mValue; }
const char* KeldaAmf0String::to_str_raw() { return mValue.c_str(); }
int32_t KeldaAmf0String::total_size() { return KeldaAmf0Size::str(mValue); }
KeldaAmf0Any* KeldaAmf0String::copy() { return new KeldaAmf0String(mValue); }

KeldaAmf0Null::~KeldaAmf0Null() = default;
int32_t KeldaAmf0Null::total_size() { return kMarkerOnlySize; }
KeldaAmf0Any* KeldaAmf0Null::copy() { return new KeldaAmf0Null(); }

KeldaAmf0Undefined::~KeldaAmf0Undefined() = default;
int32_t KeldaAmf0Undefined::total_size() { return kMarkerOnlySize; }
KeldaAmf0Any* KeldaAmf0Undefined::copy() { return new KeldaAmf0Undefined(); }

KeldaAmf0Date::~KeldaAmf0Date() = default;
int64_t KeldaAmf0Date::to_date() { return date(); }
int16_t KeldaAmf0Date::to_date_time_zone() { return time_zone(); }
int32_t KeldaAmf0Date::total_size() { return kDateSize; }
KeldaAmf0Any* KeldaAmf0Date::copy() {
  KeldaAmf0Date* copied = new KeldaAmf0Date(mDateValue);
  // Set separately, because the constructor call above passes only the date.
  copied->mTimeZone = mTimeZone;
  return copied;
}
int64_t KeldaAmf0Date::date() { return mDateValue; }
int16_t KeldaAmf0Date::time_zone() { return mTimeZone; }

// --- Property-list containers ---

int32_t KeldaUnSortedHashtable::encoded_size() {
  int32_t size = 0;
  // A property takes 2 length bytes, its name and its value: "ab" with a number takes 2 + 2 + 9 =
  // 13 bytes. Nested containers are walked again on each call, as no size is stored.
  for (Entry& entry : mEntries) {
    size += kUtf8LengthSize + static_cast<int32_t>(entry.first.size()) +
            KeldaAmf0Size::any(entry.second);
  }
  return size;
}

KeldaAmf0Object::~KeldaAmf0Object() = default;
KeldaAmf0Object* KeldaAmf0Object::to_object() { return this; }
// An object with one 13-byte property takes 1 + 13 + 3 = 17 bytes.
int32_t KeldaAmf0Object::total_size() {
  return kMarkerOnlySize + mProperties.encoded_size() + kObjectEofSize;
}
KeldaAmf0Any* KeldaAmf0Object::copy() {
  // Held by unique_ptr so that the partial copy is deleted if copying a property throws.
  std::unique_ptr<KeldaAmf0Object> copied(new KeldaAmf0Object());
  copied->mProperties.copy(&mProperties);
  return copied.release();
}
void KeldaAmf0Object::clear() { mProperties.clear(); }
int32_t KeldaAmf0Object::count() { return mProperties.count(); }
std::string KeldaAmf0Object::key_at(int32_t index) { return mProperties.key_at(index); }
const char* KeldaAmf0Object::key_raw_at(int32_t index) { return mProperties.key_raw_at(index); }
KeldaAmf0Any* KeldaAmf0Object::value_at(int32_t index) { return mProperties.value_at(index); }
void KeldaAmf0Object::set(std::string key, KeldaAmf0Any* value) {
  mProperties.set(std::move(key), value);
}
KeldaAmf0Any* KeldaAmf0Object::get_property(std::string name) {
  return mProperties.get_property(std::move(name));
}
KeldaAmf0Any* KeldaAmf0Object::ensure_property_string(std::string name) {
  return mProperties.ensure_property_string(std::move(name));
}
KeldaAmf0Any* KeldaAmf0Object::ensure_property_number(std::string name) {
  return mProperties.ensure_property_number(std::move(name));
}
void KeldaAmf0Object::remove(std::string name) { mProperties.remove(std::move(name)); }

KeldaAmf0EcmaArray::~KeldaAmf0EcmaArray() = default;
KeldaAmf0EcmaArray* KeldaAmf0EcmaArray::to_ecma_array() { return this; }
// The same layout as an object plus the 4-byte count, so one 13-byte property gives 21 bytes.
int32_t KeldaAmf0EcmaArray::total_size() {
  return kMarkerOnlySize + kCountSize + mProperties.encoded_size() + kObjectEofSize;
}
KeldaAmf0Any* KeldaAmf0EcmaArray::copy() {
  std::unique_ptr<KeldaAmf0EcmaArray> copied(new KeldaAmf0EcmaArray());
  copied->mProperties.copy(&mProperties);
  // mCount is separate from the number of pairs that count() returns; set() and clear() leave it
  // alone, so it has to be copied explicitly.
  copied->mCount = mCount;
  return copied.release();
}
void KeldaAmf0EcmaArray::clear() { mProperties.clear(); }
int32_t KeldaAmf0EcmaArray::count() { return mProperties.count(); }
std::string KeldaAmf0EcmaArray::key_at(int32_t index) { return mProperties.key_at(index); }
const char* KeldaAmf0EcmaArray::key_raw_at(int32_t index) { return mProperties.key_raw_at(index); }
KeldaAmf0Any* KeldaAmf0EcmaArray::value_at(int32_t index) { return mProperties.value_at(index); }
void KeldaAmf0EcmaArray::set(std::string key, KeldaAmf0Any* value) {
  mProperties.set(std::move(key), value);
}
KeldaAmf0Any* KeldaAmf0EcmaArray::get_property(std::string name) {
  return mProperties.get_property(std::move(name));
}
KeldaAmf0Any* KeldaAmf0EcmaArray::ensure_property_string(std::string name) {
  return mProperties.ensure_property_string(std::move(name));
}
KeldaAmf0Any* KeldaAmf0EcmaArray::ensure_property_number(std::string name) {
  return mProperties.ensure_property_number(std::move(name));
}

// --- KeldaAmf0StrictArray ---

KeldaAmf0StrictArray::~KeldaAmf0StrictArray() { clear(); }
KeldaAmf0StrictArray* KeldaAmf0StrictArray::to_strict_array() { return this; }
int32_t KeldaAmf0StrictArray::total_size() {
  int32_t size = kMarkerOnlySize + kCountSize;
  for (KeldaAmf0Any* element : mElements) size += KeldaAmf0Size::any(element);
  return size;
}
KeldaAmf0Any* KeldaAmf0StrictArray::copy() {
  std::unique_ptr<KeldaAmf0StrictArray> copied(new KeldaAmf0StrictArray());
  copied->mElements.reserve(mElements.size());
  // append() takes ownership of each copied element, and the unique_ptr deletes those already
  // added if a later copy throws.
  for (KeldaAmf0Any* element : mElements) copied->append(element->copy());
  return copied.release();
}
void KeldaAmf0StrictArray::clear() {
  for (KeldaAmf0Any* element : mElements) delete element;
  mElements.clear();
}
int32_t KeldaAmf0StrictArray::count() { return static_cast<int32_t>(mElements.size()); }
// Throws on a bad index, unlike value_at() of the named containers, which returns null.
KeldaAmf0Any* KeldaAmf0StrictArray::at(int32_t index) {
  if (!InRange(index, mElements.size())) throw std::out_of_range("amf0 strict array index");
  return mElements[index];
}
// Takes ownership of `value` even on failure: if memory runs out, it is deleted before the
// exception goes on, so the caller must not delete it again.
void KeldaAmf0StrictArray::append(KeldaAmf0Any* value) {
  ReserveOneMore(mElements, value);
  mElements.push_back(value);
}

// --- KeldaAmf0Size ---

int32_t KeldaAmf0Size::utf8(std::string value) {
  return kUtf8LengthSize + static_cast<int32_t>(value.size());
}
// For "abc": 1 marker byte + 2 length bytes + 3 = 6.
int32_t KeldaAmf0Size::str(std::string value) { return kMarkerOnlySize + utf8(std::move(value)); }
int32_t KeldaAmf0Size::number() { return kNumberSize; }
int32_t KeldaAmf0Size::date() { return kDateSize; }
int32_t KeldaAmf0Size::null() { return kMarkerOnlySize; }
int32_t KeldaAmf0Size::undefined() { return kMarkerOnlySize; }
int32_t KeldaAmf0Size::boolean() { return kBooleanSize; }
int32_t KeldaAmf0Size::object(KeldaAmf0Object* obj) { return any(obj); }
int32_t KeldaAmf0Size::object_eof() { return kObjectEofSize; }
int32_t KeldaAmf0Size::ecma_array(KeldaAmf0EcmaArray* arr) { return any(arr); }
int32_t KeldaAmf0Size::strict_array(KeldaAmf0StrictArray* arr) { return any(arr); }
// Null counts as 0 bytes. For a container, total_size() calls back into this function for each
// value it holds.
int32_t KeldaAmf0Size::any(KeldaAmf0Any* value) {
  return value == nullptr ? 0 : value->total_size();
}
