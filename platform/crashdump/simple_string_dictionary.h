// A fixed-size key/value table that lives in plain memory, so that the
// handler process can read it out of a crashed process without help.
#ifndef KEST_PLATFORM_CRASHDUMP_SIMPLE_STRING_DICTIONARY_H_
#define KEST_PLATFORM_CRASHDUMP_SIMPLE_STRING_DICTIONARY_H_

#include <cstddef>
#include <string_view>

namespace crashpad {

// 64 entries of a 256-byte key and a 256-byte value, each NUL-terminated (so
// at most 255 bytes of text). An entry whose key is empty is free. The layout
// is fixed: the handler reads it byte for byte.
class SimpleStringDictionary {
 public:
  static constexpr size_t kNumEntries = 64;
  static constexpr size_t kKeySize = 256;
  static constexpr size_t kValueSize = 256;

  struct Entry {
    char key[kKeySize];
    char value[kValueSize];
    bool is_active() const { return key[0] != '\0'; }
  };

  SimpleStringDictionary();

  // Sets `key` to `value`, both cut to their first 255 bytes (and at a NUL).
  // An existing key gets the new value; otherwise the first free entry takes
  // the pair; when all entries are in use the pair is dropped. An empty key
  // is ignored.
  void SetKeyValue(std::string_view key, std::string_view value);

  // Frees the entry of `key`; false when there is none.
  bool RemoveKey(std::string_view key);

  // The value of `key`, or nullptr.
  const char* GetValueForKey(std::string_view key) const;

  // The number of entries in use.
  size_t GetCount() const;

  const Entry& entry(size_t index) const { return entries_[index]; }

 private:
  const Entry* FindEntry(std::string_view cut_key) const;
  Entry* FindEntry(std::string_view cut_key);

  Entry entries_[kNumEntries];
};

static_assert(sizeof(SimpleStringDictionary) ==
              SimpleStringDictionary::kNumEntries *
                  (SimpleStringDictionary::kKeySize +
                   SimpleStringDictionary::kValueSize));

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_SIMPLE_STRING_DICTIONARY_H_
