// The fixed-size annotation table.
#include "platform/crashdump/simple_string_dictionary.h"

#include <cstring>
#include <utility>

namespace crashpad {
namespace {

// `text` up to its first NUL and at most `size - 1` bytes.
std::string_view Cut(std::string_view text, size_t size) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // One byte stays for the terminating NUL: a size of 8 keeps at most 7 bytes.
  return text.substr(0, size - 1);
}

// `cut_text` has to come from Cut with the same `size`, or it could overrun the field. Clearing
// first ends the text with a NUL and leaves nothing of a longer old value behind it.
void CopyInto(char* field, size_t size, std::string_view cut_text) {
  std::memset(field, 0, size);
  std::memcpy(field, cut_text.data(), cut_text.size());
}

}  // namespace

SimpleStringDictionary::SimpleStringDictionary() {
  std::memset(entries_, 0, sizeof entries_);
}

const SimpleStringDictionary::Entry* SimpleStringDictionary::FindEntry(
    std::string_view cut_key) const {
  for (const Entry& entry : entries_) {
    if (entry.is_active() && cut_key == entry.key) return &entry;
  }
  return nullptr;
}

SimpleStringDictionary::Entry* SimpleStringDictionary::FindEntry(
    std::string_view cut_key) {
  return const_cast<Entry*>(std::as_const(*this).FindEntry(cut_key));
}

void SimpleStringDictionary::SetKeyValue(std::string_view key,
                                         std::string_view value) {
  std::string_view cut_key = Cut(key, kKeySize);
  if (cut_key.empty()) return;
  Entry* entry = FindEntry(cut_key);
  if (entry == nullptr) {
    for (Entry& candidate : entries_) {
      if (!candidate.is_active()) {
        entry = &candidate;
        break;
      }
    }
    // The table is full: the new pair is dropped without a sign to the caller, while keys already
    // stored can still be updated.
    if (entry == nullptr) return;
    CopyInto(entry->key, kKeySize, cut_key);
  }
  CopyInto(entry->value, kValueSize, Cut(value, kValueSize));
}

bool SimpleStringDictionary::RemoveKey(std::string_view key) {
  // Cut as in SetKeyValue, so an overlong key finds its entry. Keys that agree in their first
  // kKeySize - 1 bytes share one entry.
  Entry* entry = FindEntry(Cut(key, kKeySize));
  if (entry == nullptr) return false;
  std::memset(entry, 0, sizeof *entry);
  return true;
}

// The result points into the table, so a later change to the entry changes or clears the text
// behind it.
const char* SimpleStringDictionary::GetValueForKey(std::string_view key) const {
  const Entry* entry = FindEntry(Cut(key, kKeySize));
  return entry != nullptr ? entry->value : nullptr;
}

size_t SimpleStringDictionary::GetCount() const {
  size_t count = 0;
  for (const Entry& entry : entries_) count += entry.is_active() ? 1 : 0;
  return count;
}

}  // namespace crashpad
