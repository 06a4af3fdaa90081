// Data protection with AES-256-GCM under a per-user random key kept in the
// user's local application data. A blob is magic, version, uid, nonce,
// ciphertext and tag; the first three and the caller's entropy are
// authenticated, the description travels encrypted in front of the data.
#include "platform/win32/dpapi.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/local_app_data.h"
#include "platform/win32/testing/data_protection_key.h"
#include "platform/win32/winbase.h"

namespace kest::win32 {
namespace {

// Blob layout. Integers are little-endian.
constexpr BYTE kMagic[4] = {'K', 'D', 'P', 'B'};
constexpr BYTE kVersion = 1;
constexpr size_t kUidOffset = sizeof(kMagic) + 1;
constexpr size_t kHeaderSize = kUidOffset + 4;  // magic, version, uid
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The plaintext is the description's length in UTF-16 units (4 bytes), the
// description (UTF-16LE), then the data.
constexpr size_t kCountSize = 4;
constexpr size_t kMinBlobSize = kHeaderSize + kNonceSize + kCountSize + kTagSize;

constexpr size_t kKeySize = 32;
constexpr char kKeySubfolder[] = "kest/data_protection";
constexpr char kKeyFileName[] = "user_key";

using Key = std::array<unsigned char, kKeySize>;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

constexpr DWORD kBadKeyState = static_cast<DWORD>(NTE_BAD_KEY_STATE);

void PutUint32(uint32_t value, BYTE* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

uint32_t GetUint32(const BYTE* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

// ---- where the key lives

std::string LocalAppDataFolder() { return LocalAppDataFolderOf(::geteuid()); }

std::string KeyFolder() {
  std::string folder = internal::DataProtectionKeyFolderOverride();
  if (!folder.empty()) return folder;
  folder = LocalAppDataFolder();
  if (folder.empty()) return folder;
  return folder + "/" + kKeySubfolder;
}

// Makes `folder` and its missing parents, private to the user. 0 or the
// Win32 error.
DWORD MakeFolders(const std::string& folder) {
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string prefix = folder.substr(0, end);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Win32ErrorFromErrno(errno);
    }
    if (end == std::string::npos) return 0;
  }
}

DWORD ReadAll(int fd, unsigned char* out, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32ErrorFromErrno(errno);
    if (n == 0) return kBadKeyState;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

DWORD WriteAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32ErrorFromErrno(errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// The user's key files, cached by path and checked against the file's
// identity on each use, so that a key replaced on disk is read again.
class KeyStore {
 public:
  // The key in `folder` into *key; when there is none and `create`, makes
  // one first. 0, NTE_BAD_KEY_STATE (no key, or a damaged or foreign key
  // file) or the Win32 error of the file system.
  DWORD Get(const std::string& folder, bool create, Key* key) {
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    const std::string path = folder + "/" + kKeyFileName;
    if (CachedKey(path, key)) return 0;
    absl::MutexLock lock(&mu_);
    // Three rounds: read, make (or lose the race), read what is in place.
    for (int round = 0; round < 3; ++round) {
      // O_NONBLOCK: something other than a file there must not hang us.
      const int fd = ::open(path.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        const DWORD error = ReadKeyFile(fd, path, key);
        ::close(fd);
        return error;
      }
      if (errno != ENOENT) return Win32ErrorFromErrno(errno);
      if (!create) return kBadKeyState;
      if (const DWORD error = MakeKeyFile(folder, path)) return error;
    }
    return ERROR_FILE_NOT_FOUND;
  }

 private:
  struct Entry {
    dev_t device;
    ino_t inode;
    Key key;
  };

  // The common case in one system call: the file in place is the one whose
  // key is cached.
  bool CachedKey(const std::string& path, Key* key) ABSL_LOCKS_EXCLUDED(mu_) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      return false;
    }
    absl::MutexLock lock(&mu_);
    auto it = cache_.find(path);
    if (it == cache_.end() || it->second.device != info.st_dev ||
        it->second.inode != info.st_ino) {
      return false;
    }
    *key = it->second.key;
    return true;
  }

  DWORD ReadKeyFile(int fd, const std::string& path, Key* key)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return Win32ErrorFromErrno(errno);
    // Only a file of exactly one key, of this user, is a key.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size != static_cast<off_t>(kKeySize)) {
      return kBadKeyState;
    }
    Entry entry{info.st_dev, info.st_ino, {}};
    if (const DWORD error = ReadAll(fd, entry.key.data(), kKeySize)) {
      return error;
    }
    *key = entry.key;
    cache_[path] = entry;
    OPENSSL_cleanse(entry.key.data(), kKeySize);
    return 0;
  }

  // Writes a fresh key to a private temporary file and moves it to `path`
  // unless a key is there already: of racing processes exactly one places
  // its key, and the others then read that one. 0 in both cases.
  static DWORD MakeKeyFile(const std::string& folder, const std::string& path) {
    if (const DWORD error = MakeFolders(folder)) return error;
    Key key;
    unsigned char suffix[8];
    if (RAND_bytes(key.data(), kKeySize) != 1 ||
        RAND_bytes(suffix, sizeof(suffix)) != 1) {
      return ERROR_GEN_FAILURE;
    }
    std::string temporary = folder + "/." + kKeyFileName + "." +
                            std::to_string(::getpid()) + ".";
    for (unsigned char byte : suffix) {
      temporary += "0123456789abcdef"[byte >> 4];
      temporary += "0123456789abcdef"[byte & 15];
    }
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
      OPENSSL_cleanse(key.data(), kKeySize);
      return Win32ErrorFromErrno(errno);
    }
    DWORD error = 0;
    // The mode must not depend on the umask.
    if (::fchmod(fd, 0600) != 0) error = Win32ErrorFromErrno(errno);
    if (error == 0) error = WriteAll(fd, key.data(), kKeySize);
    if (error == 0 && ::fsync(fd) != 0) error = Win32ErrorFromErrno(errno);
    OPENSSL_cleanse(key.data(), kKeySize);
    if (::close(fd) != 0 && error == 0) error = Win32ErrorFromErrno(errno);
    if (error == 0) error = PlaceWithoutReplacing(temporary, path);
    ::unlink(temporary.c_str());  // gone already when it was renamed
    if (error == 0) SyncFolder(folder);
    return error;
  }

  // Makes the new name durable; a failure here loses nothing yet.
  static void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

  // Renames `from` to `to` unless `to` exists; where the file system cannot
  // rename that way, links `to` to `from` instead, which also never
  // replaces. An existing `to` is no failure: the caller reads it.
  static DWORD PlaceWithoutReplacing(const std::string& from,
                                     const std::string& to) {
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                             RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      result = ::link(from.c_str(), to.c_str());
    }
    if (result != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
    return 0;
  }

  absl::Mutex mu_;
  absl::flat_hash_map<std::string, Entry> cache_ ABSL_GUARDED_BY(mu_);
};

KeyStore& Keys() {
  static auto* keys = new KeyStore;
  return *keys;
}

// ---- AES-256-GCM

// One sealing or opening; data may be fed in pieces.
class Gcm {
 public:
  Gcm() : ctx_(EVP_CIPHER_CTX_new()) {}
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;
  ~Gcm() { EVP_CIPHER_CTX_free(ctx_); }

  bool Begin(bool encrypt, const Key& key, const BYTE* nonce) {
    const int enc = encrypt ? 1 : 0;
    return ctx_ != nullptr &&
           EVP_CipherInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, nullptr,
                             nullptr, enc) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN,
                               static_cast<int>(kNonceSize), nullptr) == 1 &&
           EVP_CipherInit_ex(ctx_, nullptr, nullptr, key.data(), nonce,
                             enc) == 1;
  }

  bool Authenticate(const BYTE* data, size_t size) {
    return Feed(data, size, nullptr);
  }

  // Encrypts or decrypts `size` bytes of `in` to `out`.
  bool Update(const BYTE* in, size_t size, BYTE* out) {
    return Feed(in, size, out);
  }

  bool SealTag(BYTE* tag) {
    int length = 0;
    BYTE none[16];
    return EVP_CipherFinal_ex(ctx_, none, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG,
                               static_cast<int>(kTagSize), tag) == 1;
  }

  // False when `tag` does not match what was fed.
  bool CheckTag(const BYTE* tag) {
    int length = 0;
    BYTE none[16];
    return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG,
                               static_cast<int>(kTagSize),
                               const_cast<BYTE*>(tag)) == 1 &&
           EVP_CipherFinal_ex(ctx_, none, &length) == 1;
  }

 private:
  // EVP takes int lengths: feed large inputs in pieces.
  bool Feed(const BYTE* in, size_t size, BYTE* out) {
    constexpr size_t kPiece = size_t{1} << 30;
    while (size > 0) {
      const int piece = static_cast<int>(size < kPiece ? size : kPiece);
      int written = 0;
      if (EVP_CipherUpdate(ctx_, out, &written, in, piece) != 1) return false;
      in += piece;
      if (out != nullptr) out += written;
      size -= static_cast<size_t>(piece);
    }
    return true;
  }

  EVP_CIPHER_CTX* const ctx_;
};

// ---- arguments

bool BlobReadable(const DATA_BLOB* blob) {
  return blob->cbData == 0 || blob->pbData != nullptr;
}

// 0 when the arguments both calls share are acceptable, else the error.
DWORD CheckArguments(const DATA_BLOB* in, const DATA_BLOB* entropy,
                     const void* reserved,
                     const CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags,
                     const DATA_BLOB* out) {
  if (in == nullptr || out == nullptr || !BlobReadable(in) ||
      (entropy != nullptr && !BlobReadable(entropy)) || reserved != nullptr ||
      (flags & ~DWORD{CRYPTPROTECT_UI_FORBIDDEN}) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (prompt != nullptr) {
    if (prompt->cbSize != sizeof(CRYPTPROTECT_PROMPTSTRUCT)) {
      return ERROR_INVALID_PARAMETER;
    }
    if (prompt->dwPromptFlags != 0) return ERROR_PASSWORD_RESTRICTION;
  }
  return 0;
}

bool AuthenticateHeader(Gcm& gcm, const BYTE* header,
                        const DATA_BLOB* entropy) {
  return gcm.Authenticate(header, kHeaderSize) &&
         (entropy == nullptr ||
          gcm.Authenticate(entropy->pbData, entropy->cbData));
}

void FreeSecret(BYTE* memory, size_t size) {
  if (memory == nullptr) return;
  OPENSSL_cleanse(memory, size);
  LocalFree(memory);
}

}  // namespace
}  // namespace kest::win32

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr,
                      DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                      CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                      DATA_BLOB* pDataOut) {
  using namespace kest::win32;
  if (InjectedFailure("CryptProtectData")) return FALSE;
  if (const DWORD error = CheckArguments(pDataIn, pOptionalEntropy, pvReserved,
                                         pPromptStruct, dwFlags, pDataOut)) {
    return Fail(error);
  }
  const std::u16string_view description =
      szDataDescr != nullptr ? szDataDescr : u"";
  // The count and the description, encrypted ahead of the data.
  std::vector<BYTE> prefix(kCountSize + 2 * description.size());
  const uint64_t total = uint64_t{kHeaderSize} + kNonceSize + prefix.size() +
                         pDataIn->cbData + kTagSize;
  if (total > UINT32_MAX) return Fail(ERROR_INVALID_PARAMETER);
  PutUint32(static_cast<uint32_t>(description.size()), prefix.data());
  for (size_t i = 0; i < description.size(); ++i) {
    prefix[kCountSize + 2 * i] = static_cast<BYTE>(description[i]);
    prefix[kCountSize + 2 * i + 1] = static_cast<BYTE>(description[i] >> 8);
  }

  Key key;
  if (const DWORD error = Keys().Get(KeyFolder(), /*create=*/true, &key)) {
    return Fail(error);
  }
  auto* blob = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, total));
  if (blob == nullptr) {
    OPENSSL_cleanse(key.data(), kKeySize);
    return FALSE;  // LocalAlloc set the error
  }
  std::memcpy(blob, kMagic, sizeof(kMagic));
  blob[sizeof(kMagic)] = kVersion;
  PutUint32(static_cast<uint32_t>(::geteuid()), blob + kUidOffset);
  BYTE* const nonce = blob + kHeaderSize;
  BYTE* const ciphertext = nonce + kNonceSize;
  BYTE* const tag = blob + total - kTagSize;

  Gcm gcm;
  const bool sealed =
      RAND_bytes(nonce, static_cast<int>(kNonceSize)) == 1 &&
      gcm.Begin(/*encrypt=*/true, key, nonce) &&
      AuthenticateHeader(gcm, blob, pOptionalEntropy) &&
      gcm.Update(prefix.data(), prefix.size(), ciphertext) &&
      gcm.Update(pDataIn->pbData, pDataIn->cbData,
                 ciphertext + prefix.size()) &&
      gcm.SealTag(tag);
  OPENSSL_cleanse(key.data(), kKeySize);
  if (!sealed) {
    FreeSecret(blob, total);
    return Fail(ERROR_GEN_FAILURE);
  }
  pDataOut->cbData = static_cast<DWORD>(total);
  pDataOut->pbData = blob;
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr,
                        DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                        CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct,
                        DWORD dwFlags, DATA_BLOB* pDataOut) {
  using namespace kest::win32;
  if (InjectedFailure("CryptUnprotectData")) return FALSE;
  if (const DWORD error = CheckArguments(pDataIn, pOptionalEntropy, pvReserved,
                                         pPromptStruct, dwFlags, pDataOut)) {
    return Fail(error);
  }
  const BYTE* const blob = pDataIn->pbData;
  const size_t size = pDataIn->cbData;
  if (size < kMinBlobSize || std::memcmp(blob, kMagic, sizeof(kMagic)) != 0 ||
      blob[sizeof(kMagic)] != kVersion) {
    return Fail(ERROR_INVALID_DATA);
  }
  if (GetUint32(blob + kUidOffset) != static_cast<uint32_t>(::geteuid())) {
    return Fail(kBadKeyState);
  }
  Key key;
  if (const DWORD error = Keys().Get(KeyFolder(), /*create=*/false, &key)) {
    return Fail(error);
  }
  const BYTE* const nonce = blob + kHeaderSize;
  const BYTE* const ciphertext = nonce + kNonceSize;
  const size_t ciphertext_size = size - kHeaderSize - kNonceSize - kTagSize;
  const BYTE* const tag = blob + size - kTagSize;

  Gcm gcm;
  BYTE count_bytes[kCountSize];
  bool opened = gcm.Begin(/*encrypt=*/false, key, nonce) &&
                AuthenticateHeader(gcm, blob, pOptionalEntropy) &&
                gcm.Update(ciphertext, kCountSize, count_bytes);
  OPENSSL_cleanse(key.data(), kKeySize);
  // Not yet authenticated: bounded by the blob before anything is allocated.
  const size_t count = GetUint32(count_bytes);
  if (!opened || count > (ciphertext_size - kCountSize) / 2) {
    return Fail(ERROR_INVALID_DATA);
  }
  const size_t description_bytes = 2 * count;
  const size_t data_size = ciphertext_size - kCountSize - description_bytes;
  std::vector<BYTE> description(description_bytes);
  auto* data = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, data_size));
  if (data == nullptr) return FALSE;  // LocalAlloc set the error
  opened = gcm.Update(ciphertext + kCountSize, description_bytes,
                      description.data()) &&
           gcm.Update(ciphertext + kCountSize + description_bytes, data_size,
                      data) &&
           gcm.CheckTag(tag);
  if (!opened) {
    FreeSecret(data, data_size);
    return Fail(ERROR_INVALID_DATA);
  }
  if (ppszDataDescr != nullptr) {
    auto* text = static_cast<WCHAR*>(
        LocalAlloc(LMEM_FIXED, (count + 1) * sizeof(WCHAR)));
    if (text == nullptr) {
      FreeSecret(data, data_size);
      return FALSE;  // LocalAlloc set the error
    }
    for (size_t i = 0; i < count; ++i) {
      text[i] = static_cast<WCHAR>(description[2 * i] |
                                   (description[2 * i + 1] << 8));
    }
    text[count] = u'\0';
    *ppszDataDescr = text;
  }
  pDataOut->cbData = static_cast<DWORD>(data_size);
  pDataOut->pbData = data;
  return TRUE;
}
