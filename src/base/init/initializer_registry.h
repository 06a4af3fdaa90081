// Registry of start-up initialisers, grouped by type and named uniquely
// within their type. The library records its entries here and never runs them.
#ifndef KEST_BASE_INIT_INITIALIZER_REGISTRY_H_
#define KEST_BASE_INIT_INITIALIZER_REGISTRY_H_

#include <map>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"

namespace murvo {

// One initialiser: filled in by RegisterInitializer and kept for the life of
// the process.
class Initializer {
 public:
  using Function = void (*)();

  const std::string& type() const { return type_; }
  const std::string& name() const { return name_; }
  Function function() const { return function_; }
  // Whether the initialiser has run.
  bool done() const { return done_; }

 private:
  friend class InitializerRegistry;

  std::string type_;
  std::string name_;
  Function function_ = nullptr;
  bool done_ = false;
};

class InitializerRegistry {
 public:
  // The process-wide registry.
  static InitializerRegistry& Global();

  // Fills `init` in and records it. Registering a second object under a
  // taken name, or the same object twice, ends the process.
  Initializer* Register(Initializer* init, absl::string_view type,
                        absl::string_view name, Initializer::Function function);

  // The initialiser of that type and name, or null.
  const Initializer* Find(absl::string_view type, absl::string_view name) const;

 private:
  struct InitializerData {
    Initializer* initializer_obj = nullptr;
    bool initializer_obj_constructed = false;
  };
  struct TypeData {
    std::map<std::string, InitializerData, std::less<>> initializers;
    bool executed = false;  // whether initialisers of this type have run
  };

  mutable absl::Mutex mutex_;
  std::map<std::string, TypeData, std::less<>> types_ ABSL_GUARDED_BY(mutex_);
};

// Records `init` in the process-wide registry; returns `init`.
Initializer* RegisterInitializer(Initializer* init, absl::string_view type,
                                 absl::string_view name,
                                 Initializer::Function function);

}  // namespace murvo

#endif  // KEST_BASE_INIT_INITIALIZER_REGISTRY_H_
