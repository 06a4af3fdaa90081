// The process-wide information block in which the handler finds a crashed
// process's extra memory ranges, simple annotations and annotation list.
#ifndef KEST_PLATFORM_CRASHDUMP_CRASHPAD_INFO_H_
#define KEST_PLATFORM_CRASHDUMP_CRASHPAD_INFO_H_

#include <atomic>

namespace crashpad {

class AnnotationList;
class SimpleAddressRangeBag;
class SimpleStringDictionary;

// Pointers only: the block never owns what it points at. Its owner points it
// elsewhere (or at nothing) before destroying a table it points at.
class CrashpadInfo {
 public:
  void set_extra_memory_ranges(SimpleAddressRangeBag* ranges) {
    extra_memory_ranges_.store(ranges, std::memory_order_release);
  }
  void set_simple_annotations(SimpleStringDictionary* annotations) {
    simple_annotations_.store(annotations, std::memory_order_release);
  }
  void set_annotations_list(AnnotationList* list) {
    annotations_list_.store(list, std::memory_order_release);
  }

  SimpleAddressRangeBag* extra_memory_ranges() const {
    return extra_memory_ranges_.load(std::memory_order_acquire);
  }
  SimpleStringDictionary* simple_annotations() const {
    return simple_annotations_.load(std::memory_order_acquire);
  }
  AnnotationList* annotations_list() const {
    return annotations_list_.load(std::memory_order_acquire);
  }

 private:
  std::atomic<SimpleAddressRangeBag*> extra_memory_ranges_{nullptr};
  std::atomic<SimpleStringDictionary*> simple_annotations_{nullptr};
  std::atomic<AnnotationList*> annotations_list_{nullptr};
};

// The block of this process (never null in this stand-in).
CrashpadInfo* GetCrashpadInfo();

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_CRASHPAD_INFO_H_
