// The process-wide annotation list and the information block.
#include "platform/crashdump/annotation.h"

#include <type_traits>

#include "platform/crashdump/crashpad_info.h"

namespace crashpad {

// Publishes annotations through a lock-free linked list whose address is stored in the information
// block. SetSize stores the size, obtains the list from Register and links the annotation with
// Add, so a node already has its size when it first becomes reachable. The assertions tie the
// classes to the images that a reader in another process relies on.
static_assert(std::is_standard_layout_v<Annotation> && Annotation::MatchesImage());
static_assert(std::is_standard_layout_v<AnnotationList> && AnnotationList::MatchesImage());
static_assert(sizeof(void*) == sizeof(uint64_t) && sizeof(std::atomic<Annotation*>) == 8 &&
              std::atomic<Annotation*>::is_always_lock_free &&
              std::atomic<uint32_t>::is_always_lock_free);

namespace {

std::atomic<AnnotationList*> g_list{nullptr};

}  // namespace

CrashpadInfo* GetCrashpadInfo() {
  static CrashpadInfo info;
  return &info;
}

void Annotation::SetSize(uint32_t size) {
  size_.store(size, std::memory_order_release);
  AnnotationList::Register()->Add(this);
}

AnnotationList* AnnotationList::Get() {
  return g_list.load(std::memory_order_acquire);
}

AnnotationList* AnnotationList::Register() {
  AnnotationList* list = Get();
  if (list != nullptr) return list;
  // Never freed: crashed-process readers may look at it at any time.
  static AnnotationList the_list;
  AnnotationList* expected = nullptr;
  // Racing threads all offer the address of the same static list, so losing the exchange changes
  // nothing.
  g_list.compare_exchange_strong(expected, &the_list);
  GetCrashpadInfo()->set_annotations_list(&the_list);
  return &the_list;
}

void AnnotationList::Add(Annotation* annotation) {
  // Linking a node twice would overwrite its next_ and could close the list into a loop.
  if (annotation->listed_.exchange(true)) return;
  Annotation* head = head_.load(std::memory_order_acquire);
  do {
    annotation->next_ = head;
  } while (!head_.compare_exchange_weak(head, annotation,
                                        std::memory_order_release,
                                        std::memory_order_acquire));
}

}  // namespace crashpad
