// The configuration storage against its parts: SetAll of 1,000 protected
// values in one transaction and Get of one value through ResetStorageImpl,
// beside the same SQL statements on a raw SQLite connection (values sealed
// beforehand) and the protector's own cost. Each measured line should stay
// within 1.5x of raw SQL plus protector; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "bench/median_reporter.h"
#include "config/client/storage/dp_value_protector.h"
#include "config/client/storage/reset_storage_impl.h"
#include "config/core/logger.h"
#include "platform/win32/testing/data_protection_key.h"

namespace {

using experiments::vantarel::Logger;
using portablevantarel::components::ResetStorageImpl;
using portablevantarel::windows::DpValueProtector;

// This sets the size of Entries, and so the work of both SetAll benchmarks and of BM_Protect1000.
// That benchmark's name and the printed label spell the number out, so they must change with it.
constexpr int kValues = 1000;

// A fresh folder for the databases and the data-protection key.
const std::string& Folder() {
  // The first call creates the folder and points the data-protection key at a path inside it;
  // later calls return the same string. The string is never freed, so it stays valid until the
  // program ends.
  static const std::string* folder = [] {
    const char* base = getenv("TMPDIR");
    // mkdtemp fills in the X characters in place, so from then on this string holds the real
    // folder name, from which the key path is built.
    std::string pattern =
        absl::StrCat(base != nullptr ? base : "/var/tmp", "/storage_bench_XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    kest::win32::testing::SetDataProtectionKeyFolderForTesting(pattern +
                                                               "/key");
    return new std::string(pattern);
  }();
  return *folder;
}

// Discarding the messages keeps the cost of log output out of the storage timings.
class NullLogger : public Logger {
 public:
  void Log(int, const std::string&, absl::SourceLocation) override {}
};

// A sync response's worth of entries: registration-sized values.
const std::map<std::string, std::string>& Entries() {
  // Built once and shared, so the storage, the raw connection and the protector all work on
  // identical data. Values are 200 copies of one letter that cycles through the alphabet: entry 0
  // holds 'a', entry 25 'z' and entry 26 'a' again.
  static const auto* entries = [] {
    auto* map = new std::map<std::string, std::string>;
    for (int i = 0; i < kValues; ++i) {
      (*map)[absl::StrFormat("committed_packages/package.%04d", i)] =
          std::string(200, static_cast<char>('a' + i % 26));
    }
    return map;
  }();
  return *entries;
}

// The map is sorted and the numbers are zero-padded, so this is the key ending in package.0000.
// Both Get benchmarks and BM_Unprotect1 use it, which makes their times comparable.
const std::string& OneKey() { return Entries().begin()->first; }

// --- Through the storage the core holds ------------------------------------

std::unique_ptr<ResetStorageImpl> OpenStorage(const std::string& name) {
  // Each benchmark passes its own file name, so none sees rows written by another. Without a store
  // there is nothing to measure, so a failure ends the program.
  auto store = ResetStorageImpl::Create(1, Folder() + "/" + name,
                                        std::make_shared<NullLogger>(),
                                        std::make_unique<DpValueProtector>());
  if (!store.ok()) std::abort();
  return *std::move(store);
}

void BM_StorageSetAll(benchmark::State& state) {
  // Opening happens once, outside the timing. The first iteration writes to a new database, and
  // later ones write the same entries again.
  std::unique_ptr<ResetStorageImpl> store = OpenStorage("storage_setall.db");
  for (auto _ : state) {
    if (!store->SetAll(Entries())) state.SkipWithError("SetAll failed");
  }
}
BENCHMARK(BM_StorageSetAll)->Unit(benchmark::kMillisecond);

void BM_StorageGet(benchmark::State& state) {
  std::unique_ptr<ResetStorageImpl> store = OpenStorage("storage_get.db");
  // The store must be filled before the loop, or the key would not be found.
  if (!store->SetAll(Entries())) state.SkipWithError("SetAll failed");
  std::string value;
  for (auto _ : state) {
    if (!store->Get(OneKey(), &value)) state.SkipWithError("Get failed");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_StorageGet)->Unit(benchmark::kMicrosecond);

// --- The protector alone -----------------------------------------------------

void BM_Protect1000(benchmark::State& state) {
  DpValueProtector protector;
  for (auto _ : state) {
    // One iteration protects the whole set, so its time can be added directly to that of one raw
    // SetAll.
    for (const auto& [key, value] : Entries()) {
      auto sealed = protector.Protect(value);
      benchmark::DoNotOptimize(sealed);
    }
  }
}
BENCHMARK(BM_Protect1000)->Unit(benchmark::kMillisecond);

void BM_Unprotect1(benchmark::State& state) {
  DpValueProtector protector;
  // Sealing is done ahead of the loop, so only the opening is timed.
  const std::string sealed = *protector.Protect(Entries().at(OneKey()));
  for (auto _ : state) {
    auto opened = protector.Unprotect(sealed);
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_Unprotect1)->Unit(benchmark::kMicrosecond);

// --- The same SQL on a raw connection ----------------------------------------

class RawDatabase {
 public:
  explicit RawDatabase(const std::string& name) {
    sqlite3_open((Folder() + "/" + name).c_str(), &db_);
    sqlite3_exec(db_,
                 "CREATE TABLE IF NOT EXISTS VantarelValues(Key   TEXT PRIMARY "
                 "KEY NOT NULL, Value BLOB             NOT NULL);",
                 nullptr, nullptr, nullptr);
    // SQLite resolves table names when it prepares a statement, so the table has to be created
    // first. Both statements are then kept for the object's lifetime, and the timed calls pay no
    // parsing cost.
    sqlite3_prepare_v2(
        db_, "INSERT OR REPLACE INTO VantarelValues (Key, Value) VALUES (?,?);",
        -1, &insert_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT Value FROM VantarelValues WHERE Key=?;",
                       -1, &select_, nullptr);
    // Values are sealed here, ahead of the benchmark loops, so SetAll measures SQL alone.
    // PrintRatio adds the protector's cost separately, and sealing inside SetAll would count it
    // twice.
    DpValueProtector protector;
    for (const auto& [key, value] : Entries()) {
      sealed_.emplace_back(key, *protector.Protect(value));
    }
  }
  ~RawDatabase() {
    // Statements are finalized before the close because sqlite3_close refuses to close a
    // connection that still has some.
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }

  bool SetAll() {
    // One explicit transaction covers all rows; otherwise SQLite would commit after every insert,
    // and the floor would be far slower than a single-transaction write.
    bool ok = sqlite3_exec(db_, "BEGIN TRANSACTION;", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
    for (const auto& [key, blob] : sealed_) {
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(insert_);
      sqlite3_bind_text(insert_, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      // The blob is bound with its explicit size because sealed bytes may contain zeros, while the
      // key's -1 tells SQLite to read up to the terminator. SQLITE_TRANSIENT makes SQLite take its
      // own copy.
      sqlite3_bind_blob(insert_, 2, blob.data(), static_cast<int>(blob.size()),
                        SQLITE_TRANSIENT);
      // An insert yields no rows, so success is SQLITE_DONE rather than SQLITE_ROW. After one
      // failure the remaining steps are skipped.
      ok = ok && sqlite3_step(insert_) == SQLITE_DONE;
      sqlite3_reset(insert_);
    }
    return ok && sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) ==
                     SQLITE_OK;
  }

  bool Get(const std::string& key, std::string* blob) {
    sqlite3_reset(select_);
    sqlite3_bind_text(select_, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    // Key is the primary key, so at most one row matches. With no match the result is false and
    // the caller's blob is left unchanged.
    const bool found = sqlite3_step(select_) == SQLITE_ROW;
    if (found) {
      // The column pointer is valid only until the statement is stepped or reset, so the bytes are
      // copied out before the reset below.
      blob->assign(static_cast<const char*>(sqlite3_column_blob(select_, 0)),
                   sqlite3_column_bytes(select_, 0));
    }
    sqlite3_reset(select_);
    return found;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  std::vector<std::pair<std::string, std::string>> sealed_;
};

void BM_RawSetAll(benchmark::State& state) {
  RawDatabase db("raw_setall.db");
  for (auto _ : state) {
    if (!db.SetAll()) state.SkipWithError("raw SetAll failed");
  }
}
BENCHMARK(BM_RawSetAll)->Unit(benchmark::kMillisecond);

void BM_RawGet(benchmark::State& state) {
  RawDatabase db("raw_get.db");
  if (!db.SetAll()) state.SkipWithError("raw SetAll failed");
  std::string blob;
  for (auto _ : state) {
    if (!db.Get(OneKey(), &blob)) state.SkipWithError("raw Get failed");
    benchmark::DoNotOptimize(blob);
  }
}
BENCHMARK(BM_RawGet)->Unit(benchmark::kMicrosecond);

// --- Ratios --------------------------------------------------------------------

// The console's output, then the ratios of the medians.
class RatioReporter : public kest::bench::MedianReporter {
 public:
  void PrintRatio(const char* what, const std::string& measured,
                  const std::string& raw, const std::string& protector) {
    // Medians share one unit, so they can be added. With 4 ms of raw SQL, 6 ms of protection and
    // 12 ms measured, the line shows 12 / 10 = 1.20x.
    const double base = Median(raw) + Median(protector);
    // A benchmark without a positive median, such as one left out by a filter, suppresses the line
    // and avoids a division by zero.
    if (base <= 0 || Median(measured) <= 0) return;
    std::printf("%s: %s / (%s + %s) = %.2fx (target <= 1.50x)\n", what,
                measured.c_str(), raw.c_str(), protector.c_str(),
                Median(measured) / base);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    // These strings must match the registered benchmark names exactly. Each protector benchmark
    // does the same amount of work as the pair beside it: 1,000 values here, one value below.
    reporter.PrintRatio("SetAll of 1,000", "BM_StorageSetAll", "BM_RawSetAll",
                        "BM_Protect1000");
    reporter.PrintRatio("Get of one", "BM_StorageGet", "BM_RawGet",
                        "BM_Unprotect1");
    std::error_code ignored;
    // Each benchmark closes its database when it returns, so no connection is open when the folder
    // is removed. A failed removal is ignored and does not affect the printed ratios.
    std::filesystem::remove_all(Folder(), ignored);
  });
}
