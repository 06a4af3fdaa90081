// Handles are distinct, never reused, typed, and invalid once closed.
#include "platform/win32/handle_table.h"

#include <memory>
#include <set>

#include "gtest/gtest.h"
#include "platform/win32/handleapi.h"

namespace {

using kest::win32::KernelObject;
using kest::win32::ObjectKind;

// Checks the handle table through Insert, Lookup and CloseHandle, using two bare kernel objects
// that differ only in the kind they pass to their base class. The tests keep no state in common
// and close the handles they insert. The last error is set to 0 before a call whose error code is
// checked, so a value left by an earlier call cannot satisfy the check.
class Event : public KernelObject {
 public:
  Event() : KernelObject(ObjectKind::kEvent) {}
};

class Token : public KernelObject {
 public:
  Token() : KernelObject(ObjectKind::kToken) {}
};

TEST(HandleTableTest, HandlesAreDistinctAlignedAndNeverReused) {
  std::set<HANDLE> seen;
  for (int i = 0; i < 100; ++i) {
    const HANDLE handle = kest::win32::Insert(std::make_shared<Event>());
    EXPECT_NE(handle, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(handle) % 4, 0u);
    // Values from closed handles stay in the set, so the insert reports false as soon as one comes
    // back.
    EXPECT_TRUE(seen.insert(handle).second);
    ASSERT_TRUE(CloseHandle(handle));
  }
}

TEST(HandleTableTest, LookupChecksOpennessAndType) {
  const HANDLE handle = kest::win32::Insert(std::make_shared<Event>());
  EXPECT_NE(kest::win32::Lookup<Event>(handle), nullptr);
  EXPECT_NE(kest::win32::Lookup<KernelObject>(handle), nullptr);
  EXPECT_EQ(kest::win32::Lookup<KernelObject>(handle)->kind(),
            ObjectKind::kEvent);

  SetLastError(0);
  EXPECT_EQ(kest::win32::Lookup<Token>(handle), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  ASSERT_TRUE(CloseHandle(handle));
  // The closed handle, null and INVALID_HANDLE_VALUE must fail alike, in Lookup and in
  // CloseHandle.
  for (const HANDLE stale : {handle, HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_EQ(kest::win32::Lookup<Event>(stale), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(stale));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

// Closing removes the handle at once; a user that looked the object up
// keeps it alive until it lets go.
TEST(HandleTableTest, ObjectOutlivesItsHandleWhileInUse) {
  auto event = std::make_shared<Event>();
  // A weak pointer watches the object without keeping it alive; the test must hold no owning
  // reference besides in_use.
  const std::weak_ptr<Event> watch = event;
  const HANDLE handle = kest::win32::Insert(std::move(event));
  std::shared_ptr<Event> in_use = kest::win32::Lookup<Event>(handle);
  ASSERT_TRUE(CloseHandle(handle));
  EXPECT_FALSE(watch.expired());
  in_use.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
