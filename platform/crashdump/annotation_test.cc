// String annotations and the process-wide list the handler walks.
#include "platform/crashdump/annotation.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/crashdump/crashpad_info.h"

namespace crashpad {
namespace {

// Checks that a string annotation truncates, replaces and empties its value while staying listed
// exactly once. CountListed compares addresses, not names, and needs an annotation to have been
// set first, because the list is null until then.
int CountListed(const Annotation* wanted) {
  int count = 0;
  AnnotationList::Get()->ForEach(
      [&](const Annotation& node) { count += &node == wanted ? 1 : 0; });
  return count;
}

TEST(StringAnnotationTest, StoresAtMostItsCapacityAndJoinsTheListOnce) {
  // Static because the list keeps a pointer to the node for good; a local one would dangle after
  // the test.
  static StringAnnotation<16384> annotation("panic_message");
  annotation.Set(std::string(20000, 'p'));
  EXPECT_EQ(annotation.size(), 16384u);
  EXPECT_EQ(annotation.text(), std::string(16384, 'p'));
  ASSERT_NE(AnnotationList::Get(), nullptr);
  EXPECT_EQ(GetCrashpadInfo()->annotations_list(), AnnotationList::Get());
  // A later, shorter value replaces the old one whole; NULs are kept.
  annotation.Set(std::string_view("a\0b", 3));
  EXPECT_EQ(annotation.text(), std::string_view("a\0b", 3));
  EXPECT_EQ(CountListed(&annotation), 1);
  EXPECT_EQ(annotation.type(), Annotation::Type::kString);
  EXPECT_STREQ(annotation.name(), "panic_message");
}

TEST(StringAnnotationTest, ExactCapacityIsStoredWhole) {
  static StringAnnotation<16384> annotation("exception_info");
  annotation.Set(std::string(16384, 'e'));
  EXPECT_EQ(annotation.size(), 16384u);
  // An empty value sets the size to 0 but does not unlink the node, as the count below confirms.
  annotation.Set("");
  EXPECT_EQ(annotation.size(), 0u);
  EXPECT_EQ(CountListed(&annotation), 1);
}

}  // namespace
}  // namespace crashpad
