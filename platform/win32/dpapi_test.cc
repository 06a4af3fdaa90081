// Data protection against real key files in a temporary folder: round trips,
// description and entropy, damaged blobs, bad arguments, the key file, other
// users (in a child process that drops to an unprivileged user) and racing
// processes that all make the key at once.
#include "platform/win32/dpapi.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/synchronization/barrier.h"
#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/testing/data_protection_key.h"
#include "platform/win32/testing/failure_injection.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winbase.h"
#include "tests/support/subprocess.h"

// Seals and opens data through small helpers that turn strings into blobs and back, under
// whichever key folder was set last. Protect records a failure by itself, while Unprotect hands
// the error back as a value, so that tables of damaged blobs or wrong entropy can state the error
// they expect. The fixture points the key folder into the temporary folder before each test, and a
// test may point it elsewhere to switch keys. Tests that need another process run the child
// program: RunChild makes one call and parses the printed answer, while RaceToMakeTheKey holds
// several children at a pipe and releases them together.
extern char** environ;

namespace {

using kest::win32::testing::SetDataProtectionKeyFolderForTesting;

constexpr DWORD kBadKeyState = static_cast<DWORD>(NTE_BAD_KEY_STATE);
// Blob layout: magic 4, version 1, uid 4, nonce 12, ciphertext, tag 16.
constexpr size_t kUidOffset = 5;
// 4 + 1 + 4 header bytes put the nonce at 9, and its 12 bytes put the ciphertext at 21. The
// offsets are spelled out here rather than shared with the implementation, so a change of layout
// has to be made in both places.
constexpr size_t kNonceOffset = 9;
constexpr size_t kCiphertextOffset = 21;
constexpr size_t kTagSize = 16;

// The blob borrows the string's bytes, so the string must outlive it and must not be resized
// meanwhile. The const_cast is only there because pbData is not const; both calls only read their
// input and entropy.
DATA_BLOB BlobOf(const std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies the bytes out before freeing them. The blob must own a LocalAlloc'ed buffer, and its
// pointer is stale afterwards, so call this once per blob.
std::string TakeBlob(DATA_BLOB* blob) {
  std::string bytes(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
  LocalFree(blob->pbData);
  return bytes;
}

// The blob, or empty after a failure was recorded.
std::string Protect(const std::string& data, const WCHAR* description = nullptr,
                    const std::string* entropy = nullptr) {
  DATA_BLOB in = BlobOf(data);
  // An absent entropy is passed on as a null pointer, not as an empty blob, so both forms can be
  // tested apart.
  DATA_BLOB extra = entropy != nullptr ? BlobOf(*entropy) : DATA_BLOB{};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, description, entropy ? &extra : nullptr, nullptr,
                        nullptr, 0, &out)) {
    ADD_FAILURE() << "CryptProtectData error " << GetLastError();
    // Empty cannot be mistaken for a result: even empty input seals to 21 + 4 + 16 = 41 bytes.
    return std::string();
  }
  return TakeBlob(&out);
}

struct Opened {
  DWORD error = 0;  // 0 on success
  std::string data;
  std::u16string description;
};

// Besides opening the blob, this checks on every failure that neither output was written, so each
// negative case in the tables covers that promise too.
Opened Unprotect(const std::string& blob, const std::string* entropy = nullptr) {
  DATA_BLOB in = BlobOf(blob);
  DATA_BLOB extra = entropy != nullptr ? BlobOf(*entropy) : DATA_BLOB{};
  // A marker that is neither zero nor null: a failing call that merely cleared the output would be
  // noticed as well. The pointer is only compared, never followed.
  const DATA_BLOB untouched{7, reinterpret_cast<BYTE*>(&in)};
  DATA_BLOB out = untouched;
  LPWSTR description = nullptr;
  Opened opened;
  if (!CryptUnprotectData(&in, &description, entropy ? &extra : nullptr,
                          nullptr, nullptr, 0, &out)) {
    opened.error = GetLastError();
    EXPECT_EQ(out.cbData, untouched.cbData);
    EXPECT_EQ(out.pbData, untouched.pbData);
    EXPECT_EQ(description, nullptr);
    return opened;
  }
  opened.data = TakeBlob(&out);
  // Copies up to the terminating NUL, so it has to come before the LocalFree below.
  opened.description = description;
  LocalFree(description);
  return opened;
}

// A file that cannot be opened reads as an empty string. In the race test such a blob then fails
// to open instead of passing unnoticed.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A missing folder gives an empty list rather than an exception. Names that start with a dot are
// listed too, which matters because the key's temporary files are named that way.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class DpapiTest : public kest::win32::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    key_folder_ = folder_.Child("profile/keys");  // parents made on demand
    SetDataProtectionKeyFolderForTesting(key_folder_);
  }
  void TearDown() override { SetDataProtectionKeyFolderForTesting(""); }

  // Checks that the folder holds the one private 32-byte key file.
  void ExpectOneKeyFile(const std::string& folder) {
    // The ASSERTs here leave only this helper; the calling test goes on after a failure.
    const std::vector<std::string> names = FolderEntries(folder);
    ASSERT_EQ(names.size(), 1u) << "temporary files left behind?";
    struct stat info;
    ASSERT_EQ(::stat((folder + "/" + names[0]).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The exact mode is compared because the key file is given 0600 by fchmod, whatever the umask
    // of the test run.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
  }

  std::string key_folder_;
};

TEST_F(DpapiTest, RoundTripsExactBytes) {
  std::string large(100000, '\0');
  // 7 is odd, so i * 7 runs through all 256 byte values before the pattern repeats.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const std::string cases[] = {
      "", "a", std::string("\0\xff\x80zero\0", 9), "secret cookie value", large};
  for (const std::string& data : cases) {
    SCOPED_TRACE(data.size());
    const std::string blob = Protect(data);
    ASSERT_FALSE(blob.empty());
    // The 4 is the description's count, which is stored even when there is no description: one
    // byte of data gives 1 + 21 + 4 + 16 = 42.
    EXPECT_EQ(blob.size(), data.size() + kCiphertextOffset + 4 + kTagSize);
    // Very short data could turn up in random ciphertext by chance, and the empty string is
    // contained in everything, so only longer cases are searched for.
    if (data.size() >= 8) {
      EXPECT_FALSE(absl::StrContains(blob, data));
    }
    // A fresh nonce each time: sealing the same bytes twice differs.
    EXPECT_NE(Protect(data), blob);
    const Opened opened = Unprotect(blob);
    ASSERT_EQ(opened.error, 0u);
    EXPECT_EQ(opened.data, data);
    EXPECT_EQ(opened.description, u"");
  }
  ExpectOneKeyFile(key_folder_);
}

TEST_F(DpapiTest, DescriptionComesBackAndEntropyMustMatch) {
  const std::string entropy = "extra";
  // Same length as the real entropy and one letter apart, so a check of the length alone would not
  // pass this test.
  const std::string other = "extrA";
  const std::string empty;
  const std::string blob = Protect("data", u"Stored value \u00e9", &entropy);
  struct Case {
    const std::string* entropy;
    DWORD error;
  } cases[] = {
      {&entropy, 0},
      {nullptr, ERROR_INVALID_DATA},
      {&other, ERROR_INVALID_DATA},
      {&empty, ERROR_INVALID_DATA},
  };
  // Entropy is fed to GCM as authenticated data and is not stored in the blob, so a wrong one
  // shows up only as damage, with the same error. Empty entropy feeds no bytes and therefore
  // behaves like none in both directions.
  for (const Case& c : cases) {
    const Opened opened = Unprotect(blob, c.entropy);
    EXPECT_EQ(opened.error, c.error)
        << (c.entropy ? "'" + *c.entropy + "'" : "no entropy");
    if (c.error == 0) {
      EXPECT_EQ(opened.data, "data");
      EXPECT_EQ(opened.description, u"Stored value \u00e9");
    }
  }
  // A blob sealed without entropy opens only without it (an empty entropy
  // counts as none).
  const std::string plain = Protect("data");
  EXPECT_EQ(Unprotect(plain, &empty).error, 0u);
  EXPECT_EQ(Unprotect(plain, &entropy).error, ERROR_INVALID_DATA);
}

TEST_F(DpapiTest, DamagedBlobFails) {
  const std::string blob = Protect("a value worth keeping", u"described");
  ASSERT_FALSE(blob.empty());
  struct Case {
    const char* name;
    std::string bytes;
    DWORD error;
  };
  // Flips the lowest bit of one byte in a copy, leaving the length and all other bytes alone.
  auto flipped = [&](size_t at) {
    std::string damaged = blob;
    damaged[at] ^= 0x01;
    return damaged;
  };
  // The plaintext is 4 + 2 * 9 + 21 = 43 bytes, the blob 80. Flipping the first ciphertext byte
  // turns the count 9 into 8, since GCM decrypts bit by bit; that is within the limit of (43 - 4)
  // / 2 = 19, so only the tag reveals it. A changed uid is refused before any key is read, hence
  // its different error. Cutting or adding a byte shifts where the tag is looked for, and the 64
  // letters are long enough to get past the size check to the magic.
  const Case cases[] = {
      {"magic", flipped(0), ERROR_INVALID_DATA},
      {"version", flipped(4), ERROR_INVALID_DATA},
      {"uid (another user's)", flipped(kUidOffset), kBadKeyState},
      {"nonce", flipped(kNonceOffset + 5), ERROR_INVALID_DATA},
      {"description count", flipped(kCiphertextOffset), ERROR_INVALID_DATA},
      {"ciphertext", flipped(kCiphertextOffset + 10), ERROR_INVALID_DATA},
      {"ciphertext end", flipped(blob.size() - kTagSize - 1),
       ERROR_INVALID_DATA},
      {"tag", flipped(blob.size() - 1), ERROR_INVALID_DATA},
      {"truncated by one", blob.substr(0, blob.size() - 1), ERROR_INVALID_DATA},
      {"header only", blob.substr(0, kNonceOffset), ERROR_INVALID_DATA},
      {"empty", std::string(), ERROR_INVALID_DATA},
      {"one byte more", blob + "x", ERROR_INVALID_DATA},
      {"not a blob", std::string(64, 'z'), ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unprotect(c.bytes).error, c.error) << c.name;
  }
  EXPECT_EQ(Unprotect(blob).data, "a value worth keeping");
}

TEST_F(DpapiTest, RefusesBadArguments) {
  std::string data = "x";
  DATA_BLOB in = BlobOf(data);
  // A length without bytes is refused; a null pointer is acceptable only with length 0.
  DATA_BLOB null_bytes{4, nullptr};
  DATA_BLOB out{};
  // Only the address is used, as a reserved argument that is not null.
  int reserved = 0;
  CRYPTPROTECT_PROMPTSTRUCT quiet{sizeof(CRYPTPROTECT_PROMPTSTRUCT), 0,
                                  nullptr, nullptr};
  CRYPTPROTECT_PROMPTSTRUCT asking = quiet;
  asking.dwPromptFlags = CRYPTPROTECT_PROMPT_ON_PROTECT;
  // Asks for no prompt, so the wrong size alone must cause the refusal.
  CRYPTPROTECT_PROMPTSTRUCT unsized = quiet;
  unsized.cbSize = 0;
  struct Case {
    const char* name;
    DATA_BLOB* in;
    DATA_BLOB* entropy;
    void* reserved;
    CRYPTPROTECT_PROMPTSTRUCT* prompt;
    DWORD flags;
    DATA_BLOB* out;
    DWORD error;  // 0: accepted
  } cases[] = {
      {"plain", &in, nullptr, nullptr, nullptr, 0, &out, 0},
      {"no ui", &in, nullptr, nullptr, &quiet, CRYPTPROTECT_UI_FORBIDDEN, &out,
       0},
      {"no input", nullptr, nullptr, nullptr, nullptr, 0, &out,
       ERROR_INVALID_PARAMETER},
      {"no output", &in, nullptr, nullptr, nullptr, 0, nullptr,
       ERROR_INVALID_PARAMETER},
      {"input without bytes", &null_bytes, nullptr, nullptr, nullptr, 0, &out,
       ERROR_INVALID_PARAMETER},
      {"entropy without bytes", &in, &null_bytes, nullptr, nullptr, 0, &out,
       ERROR_INVALID_PARAMETER},
      {"reserved", &in, nullptr, &reserved, nullptr, 0, &out,
       ERROR_INVALID_PARAMETER},
      {"unknown flag", &in, nullptr, nullptr, nullptr, 0x4, &out,
       ERROR_INVALID_PARAMETER},
      {"unsized prompt", &in, nullptr, nullptr, &unsized, 0, &out,
       ERROR_INVALID_PARAMETER},
      {"prompt", &in, nullptr, nullptr, &asking, CRYPTPROTECT_UI_FORBIDDEN,
       &out, ERROR_PASSWORD_RESTRICTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Accepted cases expect the last error to be 0 afterwards, so a value left by the previous
    // case has to be cleared first.
    SetLastError(0);
    const BOOL ok = CryptProtectData(c.in, nullptr, c.entropy, c.reserved,
                                     c.prompt, c.flags, c.out);
    EXPECT_EQ(ok, c.error == 0 ? TRUE : FALSE);
    EXPECT_EQ(GetLastError(), c.error);
    // A refused call wrote nothing to `out`, which may still hold the pointer freed by an earlier
    // case, so it must not be touched.
    if (!ok) continue;
    // The same arguments open what they sealed.
    DATA_BLOB sealed = out;
    DATA_BLOB opened{};
    ASSERT_TRUE(CryptUnprotectData(&sealed, nullptr, c.entropy, nullptr,
                                   c.prompt, c.flags, &opened));
    EXPECT_EQ(TakeBlob(&opened), "x");
    LocalFree(sealed.pbData);
  }
}

TEST_F(DpapiTest, InjectedFailuresReportTheirError) {
  const std::string blob = Protect("v");
  // Both failures are armed at once; each waits for the next call of its own function. The second
  // Unprotect below succeeds, which shows that a failure is used up by one call.
  kest::win32::testing::FailNextCall("CryptProtectData", ERROR_ACCESS_DENIED);
  kest::win32::testing::FailNextCall("CryptUnprotectData", ERROR_GEN_FAILURE);
  std::string data = "v";
  DATA_BLOB in = BlobOf(data);
  DATA_BLOB out{};
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Unprotect(blob).error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(Unprotect(blob).data, "v");
}

TEST_F(DpapiTest, KeyOfAnotherFolderOrNoneOpensNothing) {
  const std::string blob = Protect("v");
  const std::string other = folder_.Child("other");
  SetDataProtectionKeyFolderForTesting(other);
  // No key yet: opening does not make one.
  EXPECT_EQ(Unprotect(blob).error, kBadKeyState);
  // Opening asks for the key with create false, which returns before any folder is made.
  EXPECT_FALSE(std::filesystem::exists(other));
  // A different key of the same user.
  ASSERT_FALSE(Protect("w").empty());
  // The uid matches, so the blob gets past the check that yields NTE_BAD_KEY_STATE, and only
  // decryption under the wrong key fails.
  EXPECT_EQ(Unprotect(blob).error, ERROR_INVALID_DATA);
  // A key file replaced on disk is read again.
  std::filesystem::remove_all(other);
  SetDataProtectionKeyFolderForTesting(key_folder_);
  EXPECT_EQ(Unprotect(blob).data, "v");
  // Moving the old file away instead of deleting it keeps its inode in use. The new key file
  // therefore has a different one, and that is what the key cache compares.
  std::filesystem::rename(key_folder_ + "/user_key", folder_.Child("saved"));
  ASSERT_FALSE(Protect("w").empty());
  EXPECT_EQ(Unprotect(blob).error, ERROR_INVALID_DATA);
}

TEST_F(DpapiTest, DamagedKeyFileIsNeitherUsedNorReplaced) {
  const std::string key_file = key_folder_ + "/user_key";
  struct Case {
    const char* name;
    std::string contents;
  } cases[] = {{"empty", ""}, {"short", std::string(31, 'k')},
               {"long", std::string(33, 'k')}};
  // The folder must exist beforehand, because here the test writes the key file before any call
  // could make the folder.
  std::filesystem::create_directories(key_folder_);
  // 31 and 33 bytes lie just either side of the 32 a key has. The file exists, so it is read and
  // refused without a new key being made; replacing it would make blobs sealed under the old key
  // unreadable for good.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(key_file, std::ios::binary | std::ios::trunc) << c.contents;
    std::string data = "v";
    DATA_BLOB in = BlobOf(data);
    DATA_BLOB out{};
    EXPECT_FALSE(
        CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(GetLastError(), kBadKeyState);
    EXPECT_EQ(ReadFile(key_file), c.contents);
  }
}

TEST_F(DpapiTest, ThreadsShareOneKey) {
  constexpr int kThreads = 8;
  // On the heap because the threads decide who frees it: Block returns true in exactly one of
  // them, once the barrier is no longer in use by the others.
  absl::Barrier* start = new absl::Barrier(kThreads);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the results are read after
  // the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (start->Block()) delete start;
      for (int i = 0; i < 50; ++i) {
        // Distinct for every thread and round, since i stays below 1000: thread 3, round 7 seals
        // "3007". A result mixed up between threads would not compare equal.
        const std::string data = std::to_string(t * 1000 + i);
        DATA_BLOB in = BlobOf(data);
        DATA_BLOB sealed{};
        DATA_BLOB opened{};
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0,
                              &sealed) ||
            !CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, 0,
                                &opened) ||
            TakeBlob(&opened) != data) {
          ++failures[t];
        }
        LocalFree(sealed.pbData);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  ExpectOneKeyFile(key_folder_);
}

// ---- other processes

std::string ChildPath() { return KEST_DPAPI_CHILD_PATH; }

// "ok HEX" or "error CODE" from the child, with the hex decoded.
struct ChildAnswer {
  // "ok" or "error". After an error, `bytes` holds the code as decimal text, not decoded data.
  std::string status;
  std::string bytes;
};

ChildAnswer RunChild(const std::vector<std::string>& argv) {
  std::vector<std::string> full = {ChildPath()};
  full.insert(full.end(), argv.begin(), argv.end());
  const kest::testing::SubprocessResult result =
      kest::testing::RunSubprocess(full, {});
  // The child exits with 0 even when the call it made failed, so another exit code means that the
  // child itself could not do its job.
  EXPECT_TRUE(result.exited && result.exit_code == 0)
      << result.exit_code << " " << result.stderr_text;
  std::istringstream words(result.stdout_text);
  ChildAnswer answer;
  std::string hex;
  words >> answer.status >> hex;
  answer.bytes = answer.status == "ok" ? absl::HexStringToBytes(hex) : hex;
  return answer;
}

TEST_F(DpapiTest, BlobOfAnotherUserFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const struct passwd* nobody = ::getpwnam("nobody");
  // The child takes numeric ids, so the account need not exist by name.
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  const std::string user = "--user=" + std::to_string(uid) + ":" +
                           std::to_string(gid);
  // The other user's own key folder, reachable through ours.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0711), 0);
  const std::string their_keys = folder_.Child("their_keys");
  ASSERT_EQ(::mkdir(their_keys.c_str(), 0700), 0);
  // The child must own the folder to create its key there, and a key file is accepted only when it
  // belongs to the effective user.
  ASSERT_EQ(::chown(their_keys.c_str(), uid, gid), 0);

  const std::string ours = Protect("root's secret");
  const ChildAnswer opened_by_them =
      RunChild({user, "unprotect", their_keys, absl::BytesToHexString(ours)});
  EXPECT_EQ(opened_by_them.status, "error");
  // The stored uid is compared before a key is looked up, so this is the error even though their
  // folder holds no key yet.
  EXPECT_EQ(opened_by_them.bytes, std::to_string(kBadKeyState));

  const ChildAnswer theirs = RunChild({user, "protect", their_keys, "their secret"});
  ASSERT_EQ(theirs.status, "ok") << theirs.bytes;
  // They can open their own blob; we cannot.
  const ChildAnswer reopened = RunChild(
      {user, "unprotect", their_keys, absl::BytesToHexString(theirs.bytes)});
  EXPECT_EQ(reopened.status, "ok");
  EXPECT_EQ(reopened.bytes, "their secret");
  EXPECT_EQ(Unprotect(theirs.bytes).error, kBadKeyState);
  // Claiming to be ours does not help: the key differs and the uid is sealed.
  std::string relabelled = theirs.bytes;
  const uid_t me = ::geteuid();
  for (int i = 0; i < 4; ++i) {
    // Little-endian, as the header stores it: uid 1000, which is 0x3e8, would become e8 03 00 00.
    relabelled[kUidOffset + i] = static_cast<char>(me >> (8 * i));
  }
  // The forged uid now passes the comparison, so the refusal comes from decryption and the error
  // changes accordingly.
  EXPECT_EQ(Unprotect(relabelled).error, ERROR_INVALID_DATA);
}

// Starts `count` children that each make the key in `folder` at the same
// moment and write their blob to `folder`/../blob<i>; all must succeed.
void RaceToMakeTheKey(const std::string& folder, const std::string& blobs,
                      int count) {
  int ready[2];
  int start[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  // Close-on-exec keeps the children from inheriting the write end. If one of them held it, end of
  // file would not arrive on `start` when the parent closes its copy, and the children would wait
  // forever.
  ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  const std::string path = ChildPath();
  for (int i = 0; i < count; ++i) {
    const std::string out = blobs + "/blob" + std::to_string(i);
    std::vector<std::string> args = {path, "race", folder, out};
    std::vector<char*> argv;
    // The pointers lead into `args`, which must stay unchanged until posix_spawn has returned.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child expects these fixed numbers: it waits on 3 and reports on 4.
    posix_spawn_file_actions_adddup2(&actions, start[0], 3);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 4);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr,
                                  argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(error, 0);
    children.push_back(pid);
  }
  ::close(ready[1]);
  ::close(start[0]);
  // Every child has started and waits: release them together.
  for (int i = 0; i < count; ++i) {
    char byte;
    // One byte per child, in whatever order they arrive. The parent has closed its own write end,
    // so if children die early the read ends with 0 and the check fails instead of hanging.
    // Closing `start` afterwards wakes all the children at once, which a single written byte would
    // not do.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  }
  ::close(start[1]);
  ::close(ready[0]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST_F(DpapiTest, RacingProcessesEndWithOneKey) {
  constexpr int kRounds = 3;
  constexpr int kChildren = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string folder = folder_.Child("race" + std::to_string(round));
    // Kept apart from the key folder, whose entries are counted below.
    const std::string blobs = folder_.Child("blobs" + std::to_string(round));
    ASSERT_TRUE(std::filesystem::create_directory(blobs));
    RaceToMakeTheKey(folder, blobs, kChildren);
    ExpectOneKeyFile(folder);
    // Every child sealed with the key that is now in place.
    SetDataProtectionKeyFolderForTesting(folder);
    for (int i = 0; i < kChildren; ++i) {
      // A child that lost the race but sealed with its own discarded key would show up here as
      // ERROR_INVALID_DATA.
      const Opened opened = Unprotect(ReadFile(blobs + "/blob" + std::to_string(i)));
      EXPECT_EQ(opened.error, 0u) << "child " << i;
      EXPECT_TRUE(absl::StartsWith(opened.data, "race ")) << opened.data;
    }
  }
}

}  // namespace
