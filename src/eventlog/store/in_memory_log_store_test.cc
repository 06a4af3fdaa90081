// Tests of the in-memory log store: batches, removal, the registry of stores
// by context, and concurrent use.
#include "eventlog/store/in_memory_log_store.h"

#include <atomic>
#include <climits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/log/log_sink_registry.h"
#include "base/log/log_test_sink.h"
#include "eventlog/store/in_memory_log_event_set.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace wireless_halvern_kest_kestlog {

// Moves a store's next id close to the end of the 32-bit range.
class InMemoryLogStoreTestPeer {
 public:
  // The store names this class as a friend, which opens its private counter; the lock is taken
  // because that counter is guarded by mu_. RemoveEvents binary-searches the events by id, so the
  // new id must lie above every id already stored. An empty store meets this.
  static void SetNextEventId(InMemoryLogStore* store, int64_t id) {
    absl::MutexLock lock(&store->mu_);
    store->next_event_id_ = id;
  }
};

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A context no other test uses: the registry lives as long as the process.
LogStoreConfig FreshConfig(int32_t max_events_per_read) {
  // The counter is shared by all calls and atomic, so names run store-test-0, store-test-1 and so
  // on. The name is part of the serialized context and so of the registry key, which makes Create
  // build a store instead of updating an earlier one.
  static std::atomic<int> counter{0};
  LogStoreConfig config;
  config.log_context.set_account_name(
      absl::StrCat("store-test-", counter.fetch_add(1)));
  config.log_context.set_log_source(LogSourceEnum::DESKTOP_SERVICES);
  config.max_events_per_read = max_events_per_read;
  return config;
}

// The registry owns the returned store, so a test must not delete it.
LogStore* NewStore(int32_t max_events_per_read) {
  absl::StatusOr<LogStore*> store =
      InMemoryLogStore::Create(FreshConfig(max_events_per_read));
  EXPECT_TRUE(store.ok());
  return *store;
}

// Event times count up from `first`. In a fresh store written from 0 they equal the ids the store
// hands out, which lets tests compare Ids and Times with the same range. A failed ASSERT leaves
// only this helper; the calling test goes on.
void WriteEvents(LogStore* store, int64_t first, int64_t count) {
  for (int64_t i = first; i < first + count; ++i) {
    auto event = std::make_unique<LogEvent>();
    event->set_event_time_ms(i);
    ASSERT_TRUE(store->Write(std::move(event)).ok());
  }
}

// Null stands for an empty store and also for a failed read, but the failed read is reported as a
// test failure here.
std::unique_ptr<LogEventSet> Read(LogStore* store) {
  absl::StatusOr<std::unique_ptr<LogEventSet>> set = store->ReadEvents();
  EXPECT_TRUE(set.ok()) << set.status();
  return set.ok() ? *std::move(set) : nullptr;
}

// Returns a copy, so `Ids(*Read(store))` stays valid after the temporary batch is destroyed. A set
// of another type makes the reference cast throw.
std::vector<int64_t> Ids(const LogEventSet& set) {
  return dynamic_cast<const InMemoryLogEventSet&>(set).ids();
}

// The event times of a batch, which the tests set to distinguish events.
std::vector<int64_t> Times(const LogEventSet& set) {
  std::vector<int64_t> times;
  for (const LogEvent& event : set.GetLogEvents()) {
    times.push_back(event.event_time_ms());
  }
  return times;
}

// The range is half-open: Range(0, 3) is 0, 1, 2.
std::vector<int64_t> Range(int64_t first, int64_t end) {
  std::vector<int64_t> values;
  for (int64_t i = first; i < end; ++i) values.push_back(i);
  return values;
}

TEST(InMemoryLogStoreTest, EmptyStoreReadsNullSet) {
  // ReadEvents is called directly because Read would turn a failed status into null as well, and
  // here an OK status that holds null is the point.
  LogStore* store = NewStore(1000);
  absl::StatusOr<std::unique_ptr<LogEventSet>> set = store->ReadEvents();
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(*set, nullptr);
}

TEST(InMemoryLogStoreTest, ReadsOldestBatchAndRemovesIt) {
  // With 1500 events and a maximum of 1000, the first batch has ids 0 to 999 and the second has
  // the 500 that remain.
  LogStore* store = NewStore(1000);
  WriteEvents(store, 0, 1500);

  std::unique_ptr<LogEventSet> first = Read(store);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Ids(*first), Range(0, 1000));
  EXPECT_EQ(Times(*first), Range(0, 1000));
  EXPECT_THAT(first->GetSerializedLogEvents(), IsEmpty());
  // A read removes nothing.
  EXPECT_EQ(Ids(*Read(store)), Range(0, 1000));

  store->RemoveEvents(std::move(first));
  std::unique_ptr<LogEventSet> second = Read(store);
  EXPECT_EQ(Ids(*second), Range(1000, 1500));
  store->RemoveEvents(std::move(second));
  EXPECT_EQ(Read(store), nullptr);
}

TEST(InMemoryLogStoreTest, RemovalLeavesEventsOutsideTheBatch) {
  // Both reads return ids 0 and 1, because a read leaves the store as it was. After ids 3 and 4
  // are written, removing `batch` leaves 2, 3 and 4. For `same`, both searches then stop at the
  // front, so the range to erase is empty.
  LogStore* store = NewStore(2);
  WriteEvents(store, 0, 3);
  std::unique_ptr<LogEventSet> batch = Read(store);
  std::unique_ptr<LogEventSet> same = Read(store);
  WriteEvents(store, 3, 2);
  store->RemoveEvents(std::move(batch));
  // Removing the same ids again changes nothing.
  store->RemoveEvents(std::move(same));

  std::unique_ptr<LogEventSet> rest = Read(store);
  EXPECT_THAT(Ids(*rest), ElementsAre(2, 3));
  store->RemoveEvents(std::move(rest));
  EXPECT_THAT(Ids(*Read(store)), ElementsAre(4));
}

// A set names ids anywhere in the store: what it names goes, the rest stays
// in order.
TEST(InMemoryLogStoreTest, RemovesExactlyTheNamedIds) {
  struct Case {
    std::vector<int64_t> removed;
    std::vector<int64_t> left;
  };
  // The cases cover a removal at the front, in the middle and at the back, and ids with gaps
  // between them. In {5, 6, 9} only 5 is stored. In {-3, 8} the search range spans all six events,
  // yet none matches and nothing may go.
  const Case cases[] = {
      {{0, 1}, {2, 3, 4, 5}},
      {{1, 3}, {0, 2, 4, 5}},
      {{4, 5}, {0, 1, 2, 3}},
      {{0, 2, 5}, {1, 3, 4}},
      {{5, 6, 9}, {0, 1, 2, 3, 4}},
      {{-3, 8}, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    // A maximum of 0 lets the later read show everything that is left.
    LogStore* store = NewStore(0);
    WriteEvents(store, 0, 6);
    // RemoveEvents looks only at the ids, so blank events serve here; their number matters because
    // the constructor checks that the sizes agree.
    store->RemoveEvents(std::make_unique<InMemoryLogEventSet>(
        std::vector<LogEvent>(c.removed.size()), c.removed));
    std::unique_ptr<LogEventSet> rest = Read(store);
    EXPECT_EQ(Ids(*rest), c.left);
    // Removal shifts kept entries forward, so the times are checked too: each id must still sit
    // with its own bytes.
    EXPECT_EQ(Times(*rest), c.left);
  }
}

// Events are kept as bytes: what a read hands out equals what was written,
// fields the schema does not know included, and each read is its own copy.
TEST(InMemoryLogStoreTest, ReadsCopiesEqualToTheWrittenEvents) {
  LogStore* store = NewStore(10);
  LogEvent event;
  // The values are ones a lossy round trip would change: a negative time, a field that is present
  // but empty, and a blob that starts with a zero byte. The blob's length is given explicitly
  // because the literal would otherwise end at that byte.
  event.set_event_time_ms(-1);
  event.set_source_extension("");
  event.set_tag("tag");
  event.mutable_experiment_ids()->add_encrypted_blob(std::string("\0t", 2));
  event.add_test_code(-1);
  event.mutable_unknown_fields()->AddVarint(999, 5);
  // A copy is written, since Write consumes its argument and `event` is needed for the comparison.
  ASSERT_TRUE(store->Write(std::make_unique<LogEvent>(event)).ok());

  std::unique_ptr<LogEventSet> first = Read(store);
  std::unique_ptr<LogEventSet> second = Read(store);
  ASSERT_EQ(first->GetLogEvents().size(), 1u);
  EXPECT_EQ(first->GetLogEvents()[0].SerializeAsString(),
            event.SerializeAsString());
  // One set parses once and keeps returning the same vector. Two sets share the stored bytes but
  // parse them into vectors of their own.
  EXPECT_EQ(&first->GetLogEvents(), &first->GetLogEvents());
  EXPECT_NE(&first->GetLogEvents()[0], &second->GetLogEvents()[0]);
  EXPECT_EQ(second->GetLogEvents()[0].unknown_fields().field_count(), 1);
}

TEST(InMemoryLogStoreTest, NonPositiveMaximumReadsEverything) {
  // Taken as a limit, 0 would give an empty batch, so the store applies the maximum only when it
  // is positive.
  for (int32_t max : {0, -1}) {
    LogStore* store = NewStore(max);
    WriteEvents(store, 0, 3);
    EXPECT_THAT(Ids(*Read(store)), ElementsAre(0, 1, 2)) << max;
  }
}

TEST(InMemoryLogStoreTest, RefusesNullEvent) {
  LogStore* store = NewStore(10);
  absl::Status status = store->Write(nullptr);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "Log event is null");
  // The refusal comes before anything is stored, so the store still reads as empty.
  EXPECT_EQ(Read(store), nullptr);
}

TEST(InMemoryLogStoreTest, IdsStayDistinctPastThe32BitRange) {
  LogStore* store = NewStore(10);
  // The three ids are 2147483646, 2147483647 and 2147483648; the last no longer fits in a signed
  // 32-bit integer.
  InMemoryLogStoreTestPeer::SetNextEventId(
      static_cast<InMemoryLogStore*>(store), INT32_MAX - 1);
  WriteEvents(store, 0, 3);
  EXPECT_THAT(Ids(*Read(store)), ElementsAre(int64_t{INT32_MAX} - 1, int64_t{INT32_MAX},
                        int64_t{INT32_MAX} + 1));
  EXPECT_THAT(Times(*Read(store)), ElementsAre(0, 1, 2));
}

TEST(InMemoryLogStoreTest, RegistryKeepsOneStorePerContext) {
  LogStoreConfig config = FreshConfig(5);
  LogStore* store = *InMemoryLogStore::Create(config);
  WriteEvents(store, 0, 3);

  // The same context again: the same store, with the new maximum.
  config.max_events_per_read = 2;
  // Create updates the store in place, so the three events written before are still there and the
  // new maximum of 2 cuts the batch to ids 0 and 1.
  EXPECT_EQ(*InMemoryLogStore::Create(config), store);
  EXPECT_THAT(Ids(*Read(store)), ElementsAre(0, 1));

  // A context that differs only in its client information: a new store.
  LogStoreConfig other = config;
  // The registry key covers the whole serialized context, so a change in any set field leads to
  // another store even under the same account name.
  other.log_context.mutable_client_info()->set_client_type(
      ClientInfo::DESKTOP_SERVICES);
  LogStore* other_store = *InMemoryLogStore::Create(other);
  EXPECT_NE(other_store, store);
  EXPECT_EQ(Read(other_store), nullptr);
  EXPECT_EQ(other_store->GetLogContext().SerializeAsString(),
            other.log_context.SerializeAsString());
}

TEST(InMemoryLogStoreTest, UpdateWithDifferentContextChangesNothing) {
  LogStoreConfig config = FreshConfig(1);
  auto* store = static_cast<InMemoryLogStore*>(*InMemoryLogStore::Create(config));
  WriteEvents(store, 0, 2);

  kest::testing::CapturingSink sink;
  // The sink is registered only around the call, so it captures just that message, and it is
  // removed before it goes out of scope.
  absl::AddLogSink(&sink);
  LogStoreConfig colliding = FreshConfig(10);
  // UpdateConfig is called directly because Create would look up the other context's key and
  // normally never reach this store.
  store->UpdateConfig(colliding);
  absl::RemoveLogSink(&sink);

  ASSERT_EQ(sink.entries().size(), 1u);
  EXPECT_EQ(sink.entries()[0].log_severity(), absl::LogSeverity::kError);
  EXPECT_EQ(sink.entries()[0].text_message(),
            "Updating a log store config with different log context.");
  EXPECT_EQ(store->GetLogContext().SerializeAsString(),
            config.log_context.SerializeAsString());
  // Two events are stored, so a single id shows that the old maximum of 1 still holds; the refused
  // 10 would have returned both.
  EXPECT_THAT(Ids(*Read(store)), ElementsAre(0));
}

TEST(InMemoryLogEventSetDeathTest, SizesMustMatch) {
  // The statement runs in a child process, which is expected to die. The message is matched as a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH(InMemoryLogEventSet(std::vector<LogEvent>(2), {1}),
               "Check failed: log_events.size\\(\\) == ids.size\\(\\) The size "
               "of log_event does not march the size of ids");
}

// Writers, one reader that removes what it read (as an uploader does), and
// threads creating and inspecting the store, all at once: every event is
// delivered exactly once.
TEST(InMemoryLogStoreTest, ConcurrentWriteReadRemove) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 500;
  const LogStoreConfig config = FreshConfig(64);
  LogStore* store = *InMemoryLogStore::Create(config);

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // Writer w writes times from w * 500 to w * 500 + 499, so the four writers together cover 0 to
    // 1999 without overlap.
    threads.emplace_back(
        [store, w] { WriteEvents(store, int64_t{w} * kPerWriter, kPerWriter); });
  }
  threads.emplace_back([&config, store] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(*InMemoryLogStore::Create(config), store);
      EXPECT_EQ(store->GetLogContext().account_name(),
                config.log_context.account_name());
    }
  });

  // A multiset keeps duplicates, so an event delivered twice would show in the final comparison.
  std::multiset<int64_t> delivered;
  while (delivered.size() < size_t{kWriters} * kPerWriter) {
    std::unique_ptr<LogEventSet> batch = Read(store);
    // An empty store here only means that the writers are behind, so the loop tries again.
    if (batch == nullptr) continue;
    // A batch's events are parsed on first use, from any thread.
    std::thread peer([&batch] {
      EXPECT_EQ(Times(*batch).size(), Ids(*batch).size());
    });
    for (int64_t time : Times(*batch)) delivered.insert(time);
    // `peer` uses `batch` by reference, so it must finish before the batch is moved into
    // RemoveEvents. Until then both threads may race to parse the events.
    peer.join();
    store->RemoveEvents(std::move(batch));
  }
  // The thread that calls Create may still be running when the last event arrives. It refers to
  // `config`, and destroying an unjoined thread ends the process.
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(Read(store), nullptr);
  // The multiset iterates in ascending order, so the result matches the range however the writers
  // were interleaved.
  EXPECT_THAT(delivered, ElementsAreArray(Range(0, kWriters * kPerWriter)));
}

}  // namespace
}  // namespace wireless_halvern_kest_kestlog
