// The reference counting and QueryInterface that the stand-in's COM
// objects share.
#ifndef KEST_PLATFORM_WIN32_COM_OBJECT_H_
#define KEST_PLATFORM_WIN32_COM_OBJECT_H_

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "platform/win32/objbase.h"

namespace kest::win32 {

// A new object holds one reference; the last Release deletes it.
template <typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

  // Hands out this object as one of `iids` (matching interface pointers in
  // order: IUnknown first, then Interfaces...).
  HRESULT Answer(REFIID iid, void** object, std::initializer_list<IID> iids) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown ||
        std::find(iids.begin(), iids.end(), iid) != iids.end()) {
      *object = this->First(iid);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  virtual void* First(REFIID iid) = 0;

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_COM_OBJECT_H_
