// Tests of the per-session pool: which channel a server gets back, and the
// bound on the channels kept in all.
#include "platform/wininet/connection_pool.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace kest::wininet {
namespace {

std::string Server(size_t i) { return "127.0.0.1:" + std::to_string(1000 + i); }

// Marks a channel's easy handle with `mark`, which only a kept channel still
// carries when it is taken again (a new one has none, whatever address the
// allocator gives it).
void Mark(const Channel& channel, const char* mark) {
  curl_easy_setopt(channel.easy, CURLOPT_PRIVATE, mark);
}
const char* MarkOf(const Channel& channel) {
  char* mark = nullptr;
  curl_easy_getinfo(channel.easy, CURLINFO_PRIVATE, &mark);
  return mark;
}

TEST(ConnectionPoolTest, KeepsNoMoreThanTheBoundAndClosesTheOldestFirst) {
  std::unique_ptr<ConnectionPool> pool = ConnectionPool::Create();
  ASSERT_NE(pool, nullptr);
  const size_t count = ConnectionPool::kMaxIdleChannels + 3;
  const std::vector<std::string> marks = [&] {
    std::vector<std::string> m;
    for (size_t i = 0; i < count; ++i) m.push_back(Server(i));
    return m;
  }();
  for (size_t i = 0; i < count; ++i) {
    Channel channel;
    ASSERT_TRUE(pool->Take(Server(i), &channel));
    Mark(channel, marks[i].c_str());
    pool->Give(Server(i), channel, /*max_idle=*/2);
  }

  // The first three servers' channels were closed; every later one is kept
  // for its own server.
  for (size_t i = 0; i < count; ++i) {
    Channel channel;
    ASSERT_TRUE(pool->Take(Server(i), &channel));
    EXPECT_EQ(MarkOf(channel), i >= 3 ? marks[i].c_str() : nullptr)
        << Server(i);
    pool->Give(Server(i), channel, /*max_idle=*/0);  // closes it
  }
}

TEST(ConnectionPoolTest, ServerGetsItsNewestChannelBackAndAFullServerClosesMore) {
  std::unique_ptr<ConnectionPool> pool = ConnectionPool::Create();
  ASSERT_NE(pool, nullptr);
  Channel first, second, third;
  ASSERT_TRUE(pool->Take("a", &first));
  ASSERT_TRUE(pool->Take("a", &second));
  ASSERT_TRUE(pool->Take("a", &third));
  Mark(first, "first");
  Mark(second, "second");
  pool->Give("a", first, 2);
  pool->Give("a", second, 2);
  pool->Give("a", third, 2);  // closed: two are kept for "a"

  Channel newest, oldest, none;
  ASSERT_TRUE(pool->Take("a", &newest));
  ASSERT_TRUE(pool->Take("a", &oldest));
  ASSERT_TRUE(pool->Take("a", &none));
  EXPECT_STREQ(MarkOf(newest), "second");
  EXPECT_STREQ(MarkOf(oldest), "first");
  EXPECT_EQ(MarkOf(none), nullptr);
  for (const Channel& channel : {newest, oldest, none}) {
    pool->Give("a", channel, /*max_idle=*/0);
  }
}

}  // namespace
}  // namespace kest::wininet
