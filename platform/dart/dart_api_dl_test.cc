// Dart_InitializeApiDL binds exactly the known names of a host table of the
// right major version.
#include "platform/dart/dart_api_dl.h"

#include "gtest/gtest.h"

namespace {

// Feeds hand-built function tables to Dart_InitializeApiDL and compares the bound pointers with
// local stubs by address; the stubs are never called. The pointers are globals that outlive a
// test, so the fixture clears them before each one, and the test then loads a full, partial or
// refused table on top.
bool PostCObject(Dart_Port, Dart_CObject*) { return true; }
Dart_Isolate CurrentIsolate() { return nullptr; }
void ExitIsolate() {}
void EnterIsolate(Dart_Isolate) {}
void Unrelated() {}

// Casts a stub to the table's generic function type. The library casts it back to the real type,
// which restores the original pointer value.
template <typename F>
void (*Any(F function))(void) {
  return reinterpret_cast<void (*)(void)>(function);
}

// The unknown name stands between known ones, so binding the rest shows that the scan goes on past
// it.
const DartApiEntry kFullTable[] = {
    {"Dart_PostCObject", Any(&PostCObject)},
    {"Dart_Unknown", Any(&Unrelated)},
    {"Dart_CurrentIsolate", Any(&CurrentIsolate)},
    {"Dart_ExitIsolate", Any(&ExitIsolate)},
    {"Dart_EnterIsolate", Any(&EnterIsolate)},
    {nullptr, nullptr},
};

// Without Dart_PostCObject and Dart_EnterIsolate.
const DartApiEntry kPartialTable[] = {
    {"Dart_CurrentIsolate", Any(&CurrentIsolate)},
    {"Dart_ExitIsolate", Any(&ExitIsolate)},
    {nullptr, nullptr},
};

class DartApiDlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null function list is accepted: the pointers are reset, no entry is read and the result is
    // 0.
    DartApi api{DART_API_DL_MAJOR_VERSION, 0, nullptr};
    ASSERT_EQ(Dart_InitializeApiDL(&api), 0);
  }
};

TEST_F(DartApiDlTest, FillsKnownNamesAndSkipsUnknownOnes) {
  DartApi api{DART_API_DL_MAJOR_VERSION, 7, kFullTable};
  EXPECT_EQ(Dart_InitializeApiDL(&api), 0);
  EXPECT_EQ(Dart_PostCObject_DL, &PostCObject);
  EXPECT_EQ(Dart_CurrentIsolate_DL, &CurrentIsolate);
  EXPECT_EQ(Dart_ExitIsolate_DL, &ExitIsolate);
  EXPECT_EQ(Dart_EnterIsolate_DL, &EnterIsolate);
}

TEST_F(DartApiDlTest, NamesMissingFromTheTableStayNullAfterReinitialisation) {
  DartApi full{DART_API_DL_MAJOR_VERSION, 0, kFullTable};
  ASSERT_EQ(Dart_InitializeApiDL(&full), 0);
  DartApi partial{DART_API_DL_MAJOR_VERSION, 0, kPartialTable};
  EXPECT_EQ(Dart_InitializeApiDL(&partial), 0);
  EXPECT_EQ(Dart_PostCObject_DL, nullptr);
  EXPECT_EQ(Dart_CurrentIsolate_DL, &CurrentIsolate);
  EXPECT_EQ(Dart_ExitIsolate_DL, &ExitIsolate);
  EXPECT_EQ(Dart_EnterIsolate_DL, nullptr);
}

TEST_F(DartApiDlTest, RefusesOtherMajorVersionsAndNullWithoutTouchingPointers) {
  DartApi full{DART_API_DL_MAJOR_VERSION, 0, kFullTable};
  ASSERT_EQ(Dart_InitializeApiDL(&full), 0);
  // Tries majors 1 and 3, either side of the accepted 2. The partial table would clear two
  // pointers if it were read, and those are the two checked below.
  for (int major : {DART_API_DL_MAJOR_VERSION - 1, DART_API_DL_MAJOR_VERSION + 1}) {
    DartApi other{major, 0, kPartialTable};
    EXPECT_EQ(Dart_InitializeApiDL(&other), -1) << major;
  }
  EXPECT_EQ(Dart_InitializeApiDL(nullptr), -1);
  EXPECT_EQ(Dart_PostCObject_DL, &PostCObject);
  EXPECT_EQ(Dart_EnterIsolate_DL, &EnterIsolate);
}

}  // namespace
