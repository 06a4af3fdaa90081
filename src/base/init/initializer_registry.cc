// Recording of start-up initialisers; duplicates are faults of the library's
// own code and end the process.
#include "base/init/initializer_registry.h"

#include <string>

#include "base/log/check.h"
#include "base/log/log.h"

namespace murvo {

// Keeps start-up initialisers in a two-level map, type first and then name, behind one mutex.
// Register fills in the caller's object and stores only a pointer to it, so that object has to
// outlive the registry; Find returns the same pointer. The process-wide instance is built on first
// use and never deleted, so static initialisers can register in any order.
InitializerRegistry& InitializerRegistry::Global() {
  static InitializerRegistry* const registry = new InitializerRegistry;
  return *registry;
}

Initializer* InitializerRegistry::Register(Initializer* init,
                                           absl::string_view type,
                                           absl::string_view name,
                                           Initializer::Function function) {
  init->type_ = std::string(type);
  init->name_ = std::string(name);
  init->function_ = function;
  init->done_ = false;

  absl::MutexLock lock(&mutex_);
  TypeData& tdata = types_[init->type_];
  // A late registration is only logged; the entry is still recorded below.
  if (tdata.executed) {
    LOG(ERROR) << "Registering initializer '" << name
               << "' too late: some initializers of type '" << type
               << "' have executed";
  }
  InitializerData* idata = &tdata.initializers[init->name_];
  // A new entry holds null, so the first object claims the name. A different object under that
  // name then fails the pointer check.
  if (idata->initializer_obj == nullptr) idata->initializer_obj = init;
  CHECK(idata->initializer_obj == init)
      << "There is more than one initializer with name '" << name << "'";
  // Catches the same object registered twice, which passes the pointer check above.
  CHECK(!idata->initializer_obj_constructed)
      << ": Multiple occurrences of initializer '" << name << "'";
  idata->initializer_obj_constructed = true;
  return init;
}

const Initializer* InitializerRegistry::Find(absl::string_view type,
                                             absl::string_view name) const {
  absl::MutexLock lock(&mutex_);
  // Uses find, not operator[], so that a lookup adds no empty group.
  auto type_it = types_.find(type);
  if (type_it == types_.end()) return nullptr;
  auto it = type_it->second.initializers.find(name);
  return it == type_it->second.initializers.end() ? nullptr
                                                   : it->second.initializer_obj;
}

Initializer* RegisterInitializer(Initializer* init, absl::string_view type,
                                 absl::string_view name,
                                 Initializer::Function function) {
  return InitializerRegistry::Global().Register(init, type, name, function);
}

}  // namespace murvo
