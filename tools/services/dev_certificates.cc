// Development certificates made with the openssl tool. They are made in a
// fresh subfolder and moved into place, the server certificate last, so that
// an interrupted run never leaves a set that looks complete; a lock file
// keeps two first runs from mixing their sets.
#include "tools/services/dev_certificates.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "tests/support/subprocess.h"

namespace kest::services {
namespace {

namespace fs = std::filesystem;

// Makes a small certificate chain by running openssl: a self-signed CA, a server key with a
// signing request, and the server certificate that the CA signs. EnsureDevCertificates returns at
// once when the three kept files exist; otherwise it takes the folder lock, looks again, and lets
// Generate work in a temporary subfolder. The finished files are then renamed into the kept folder
// while the lock is still held. A failure at any step comes back as a status, and the subfolder is
// removed either way.
constexpr char kOpenssl[] = "/usr/bin/openssl";

absl::Status Run(std::vector<std::string> argv) {
  // Callers pass just the subcommand and its arguments; the program's path goes in front here.
  argv.insert(argv.begin(), kOpenssl);
  kest::testing::SubprocessResult result = kest::testing::RunSubprocess(argv, {});
  // A process that did not exit normally counts as failed too, and the error carries the full
  // command with its stderr output.
  if (result.exited && result.exit_code == 0) return absl::OkStatus();
  return absl::InternalError(absl::StrCat(absl::StrJoin(argv, " "),
                                          " failed: ", result.stderr_text));
}

std::vector<std::string> NewEcKey(std::vector<std::string> rest) {
  // Shared by the CA and the server key. "-nodes" leaves the private key unencrypted, so it can be
  // loaded without a passphrase; `rest` decides between a self-signed certificate ("-x509") and a
  // signing request.
  std::vector<std::string> argv = {"req", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1", "-nodes"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

absl::Status Generate(const fs::path& work) {
  const std::string ext = (work / "server.ext").string();
  {
    // The inner block closes the stream at its end, so the text is written out before openssl
    // reads the file.
    std::ofstream out(ext);
    out << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
           "basicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
    if (!out) return absl::InternalError("cannot write " + ext);
  }
  const std::string ca_key = (work / "ca.key").string();
  const std::string ca = (work / "ca.pem").string();
  const std::string key = (work / "server.key").string();
  const std::string csr = (work / "server.csr").string();
  const std::string cert = (work / "server.pem").string();
  absl::Status status =
      Run(NewEcKey({"-x509", "-keyout", ca_key, "-out", ca, "-days", "3650",
                    "-subj", "/CN=Kest Development CA"}));
  if (status.ok()) {
    status = Run(NewEcKey({"-keyout", key, "-out", csr, "-subj", "/CN=localhost"}));
  }
  if (status.ok()) {
    status = Run({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                  "-CAcreateserial", "-out", cert, "-days", "825", "-extfile",
                  ext});
  }
  return status;
}

bool Complete(const DevCertificates& certificates) {
  // With an error code, exists() does not throw; a path that cannot be examined counts as missing.
  std::error_code error;
  return fs::exists(certificates.ca_path, error) &&
         fs::exists(certificates.key_path, error) &&
         fs::exists(certificates.cert_path, error);
}

// Holds an exclusive lock on `path` for its lifetime (released on close).
class FolderLock {
 public:
  explicit FolderLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // flock blocks until the current holder closes its descriptor. If locking fails, the
    // descriptor is closed and set to -1, which held() reports and the destructor skips.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

absl::StatusOr<DevCertificates> EnsureDevCertificates(const std::string& folder) {
  const fs::path dir(folder);
  DevCertificates certificates{(dir / "ca.pem").string(),
                               (dir / "server.pem").string(),
                               (dir / "server.key").string()};
  // The common case needs no lock, since the server certificate arrives last.
  if (Complete(certificates)) return certificates;
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    return absl::InternalError(
        absl::StrCat("cannot make ", folder, ": ", error.message()));
  }
  FolderLock lock(dir / ".lock");
  if (!lock.held()) return absl::InternalError("cannot lock " + folder);
  // Another first run may have finished while this one waited.
  if (Complete(certificates)) return certificates;
  // mkdtemp replaces the X's in this string, which then names the new folder. It lies inside
  // `dir`, so the renames below stay within one file system.
  std::string pattern = (dir / ".new-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return absl::InternalError("cannot make a folder in " + folder);
  }
  const fs::path work(pattern);
  absl::Status status = Generate(work);
  if (status.ok()) {
    // The CA's key goes with the work folder: nothing signs with it again.
    for (const char* name : {"ca.pem", "server.key", "server.pem"}) {
      fs::rename(work / name, dir / name, error);
      if (error) {
        status = absl::InternalError(
            absl::StrCat("cannot move ", name, ": ", error.message()));
        break;
      }
    }
  }
  // Also runs after a failure. Its own error is not reported; `status` alone decides the result.
  fs::remove_all(work, error);
  if (!status.ok()) return status;
  return certificates;
}

}  // namespace kest::services
