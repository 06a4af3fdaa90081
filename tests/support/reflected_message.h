// Read access by field name to a message decoded through a loaded library's
// own schema (its descriptors are in the process's generated pool), for
// programs that must not link a second copy of that schema.
#ifndef KEST_TESTS_SUPPORT_REFLECTED_MESSAGE_H_
#define KEST_TESTS_SUPPORT_REFLECTED_MESSAGE_H_

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/dynamic_message.h"
#include "google/protobuf/message.h"

namespace kest::testing {

// A view of one message; a field name the schema lacks ends the process.
class ReflectedMessage {
 public:
  explicit ReflectedMessage(const google::protobuf::Message* message)
      : message_(message) {}

  bool has(const char* field) const {
    return reflection()->HasField(*message_, Field(field));
  }
  ReflectedMessage operator[](const char* field) const {
    return ReflectedMessage(&reflection()->GetMessage(*message_, Field(field)));
  }
  std::string text(const char* field) const {
    return reflection()->GetString(*message_, Field(field));
  }
  bool flag(const char* field) const {
    return reflection()->GetBool(*message_, Field(field));
  }
  int enum_value(const char* field) const {
    return reflection()->GetEnumValue(*message_, Field(field));
  }
  int size(const char* field) const {
    return reflection()->FieldSize(*message_, Field(field));
  }
  ReflectedMessage at(const char* field, int index) const {
    return ReflectedMessage(
        &reflection()->GetRepeatedMessage(*message_, Field(field), index));
  }
  std::string debug() const { return message_->ShortDebugString(); }

 private:
  const google::protobuf::Reflection* reflection() const {
    return message_->GetReflection();
  }
  const google::protobuf::FieldDescriptor* Field(const char* name) const {
    const google::protobuf::FieldDescriptor* field =
        message_->GetDescriptor()->FindFieldByName(name);
    if (field == nullptr) std::abort();
    return field;
  }
  const google::protobuf::Message* message_;
};

// Owns messages of one type of the generated pool, parsed from bytes.
class ReflectedParser {
 public:
  // `type` is the full name, looked up at the first Parse (once the library
  // that registers it is loaded).
  explicit ReflectedParser(std::string type) : type_(std::move(type)) {}

  // The message parsed from the bytes (kept while the parser lives), or
  // null when the pool lacks the type or the bytes do not parse.
  const google::protobuf::Message* Parse(const void* data, size_t size) {
    if (descriptor_ == nullptr) {
      descriptor_ = google::protobuf::DescriptorPool::generated_pool()
                        ->FindMessageTypeByName(type_);
    }
    if (descriptor_ == nullptr) return nullptr;
    std::unique_ptr<google::protobuf::Message> message(
        factory_.GetPrototype(descriptor_)->New());
    if (!message->ParseFromArray(data, static_cast<int>(size))) return nullptr;
    messages_.push_back(std::move(message));
    return messages_.back().get();
  }

 private:
  std::string type_;
  const google::protobuf::Descriptor* descriptor_ = nullptr;
  google::protobuf::DynamicMessageFactory factory_;
  std::vector<std::unique_ptr<google::protobuf::Message>> messages_;
};

}  // namespace kest::testing

#endif  // KEST_TESTS_SUPPORT_REFLECTED_MESSAGE_H_
