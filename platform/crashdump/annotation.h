// Named annotations in plain memory that the handler reads out of a crashed
// process through the process-wide annotation list.
#ifndef KEST_PLATFORM_CRASHDUMP_ANNOTATION_H_
#define KEST_PLATFORM_CRASHDUMP_ANNOTATION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace crashpad {

// How an annotation and the list lie in memory, so that a reader in another
// process can walk the list with plain bounded reads (annotation.cc checks
// these images against the classes below). Addresses are 0 for none.
struct AnnotationImage {
  uint16_t type;
  uint16_t reserved[3];
  uint64_t name;   // NUL-terminated, at most Annotation::kNameMaxLength bytes
  uint64_t value;  // `size` bytes
  uint32_t size;
  uint8_t listed;
  uint8_t reserved2[3];
  uint64_t next;  // the next (older) node
};
struct AnnotationListImage {
  uint64_t head;  // the newest node
};

// One annotation: a type, a NUL-terminated name, a value buffer and the
// number of bytes of it in use. The value is not NUL-terminated. An
// annotation joins the process-wide list the first time its size is set and
// stays there for the life of the process.
class Annotation {
 public:
  enum class Type : uint16_t { kInvalid = 0, kString = 1 };
  static constexpr size_t kNameMaxLength = 256;

  Annotation(Type type, const char* name, void* value)
      : type_(type), name_(name), value_(value) {}
  Annotation(const Annotation&) = delete;
  Annotation& operator=(const Annotation&) = delete;

  // Sets the bytes in use and enters the annotation into the process-wide
  // list (creating the list when missing).
  void SetSize(uint32_t size);

  Type type() const { return type_; }
  const char* name() const { return name_; }
  const void* value() const { return value_; }
  uint32_t size() const { return size_.load(std::memory_order_acquire); }

  // Whether AnnotationImage describes this class.
  static constexpr bool MatchesImage();

 private:
  friend class AnnotationList;

  Type type_;
  const char* name_;
  void* value_;
  std::atomic<uint32_t> size_{0};
  std::atomic<bool> listed_{false};
  Annotation* next_ = nullptr;  // written once, before the node is published
};

// A string annotation of at most MaxSize bytes.
template <uint32_t MaxSize>
class StringAnnotation : public Annotation {
 public:
  static constexpr uint32_t kMaxSize = MaxSize;

  explicit StringAnnotation(const char* name)
      : Annotation(Type::kString, name, buffer_) {}

  // Stores the first min(size, MaxSize) bytes of `text` (NULs included).
  void Set(std::string_view text) {
    uint32_t size = text.size() < MaxSize ? static_cast<uint32_t>(text.size())
                                          : MaxSize;
    std::memcpy(buffer_, text.data(), size);
    SetSize(size);
  }

  std::string_view text() const { return std::string_view(buffer_, size()); }

 private:
  char buffer_[MaxSize] = {};
};

// The process-wide list of annotations, newest first. Adding is lock-free;
// nodes are never removed.
class AnnotationList {
 public:
  // The list, or nullptr before the first Register.
  static AnnotationList* Get();

  // The list, created and entered into the information block when missing.
  static AnnotationList* Register();

  // Enters `annotation`; a second call for the same one does nothing.
  void Add(Annotation* annotation);

  // Whether AnnotationListImage describes this class.
  static constexpr bool MatchesImage();

  // Calls `visit` for every listed annotation.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (Annotation* node = head_.load(std::memory_order_acquire);
         node != nullptr; node = node->next_) {
      visit(*node);
    }
  }

 private:
  std::atomic<Annotation*> head_{nullptr};
};

constexpr bool Annotation::MatchesImage() {
  return sizeof(Annotation) == sizeof(AnnotationImage) &&
         offsetof(Annotation, type_) == offsetof(AnnotationImage, type) &&
         sizeof(type_) == sizeof(AnnotationImage::type) &&
         offsetof(Annotation, name_) == offsetof(AnnotationImage, name) &&
         offsetof(Annotation, value_) == offsetof(AnnotationImage, value) &&
         offsetof(Annotation, size_) == offsetof(AnnotationImage, size) &&
         sizeof(size_) == sizeof(AnnotationImage::size) &&
         offsetof(Annotation, listed_) == offsetof(AnnotationImage, listed) &&
         sizeof(listed_) == sizeof(AnnotationImage::listed) &&
         offsetof(Annotation, next_) == offsetof(AnnotationImage, next);
}

constexpr bool AnnotationList::MatchesImage() {
  return sizeof(AnnotationList) == sizeof(AnnotationListImage) &&
         offsetof(AnnotationList, head_) == offsetof(AnnotationListImage, head);
}

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_ANNOTATION_H_
