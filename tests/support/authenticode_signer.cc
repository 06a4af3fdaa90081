// Test roots, signers and signed PE files made with the openssl and
// osslsigncode tools.
#include "tests/support/authenticode_signer.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "platform/win32/testing/pe_builder.h"
#include "tests/support/subprocess.h"

namespace kest::testing {
namespace {

// Builds a small certificate world in a folder by running openssl, then signs and verifies PE
// files with osslsigncode. The constructor does all the key and certificate work and folds every
// step into one success flag, so callers check that flag before using a key. Two separate roots
// exist so that a test can hold a signature that is well formed but does not lead to the root it
// trusts. Data passes between steps as files, and the key structs carry only paths.
constexpr char kOpenssl[] = "/usr/bin/openssl";
constexpr char kOsslsigncode[] = "/usr/bin/osslsigncode";

// A tool killed by a signal counts as failed, just like one with a non-zero exit code. Its output
// is dropped, so callers learn only that a step failed.
bool Run(const std::vector<std::string>& argv) {
  SubprocessResult result = RunSubprocess(argv, {{"PATH", "/usr/bin:/bin"}});
  return result.exited && result.exit_code == 0;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream buffers, so a full disk may show only on flushing; testing the stream before that
  // could report success too early.
  return static_cast<bool>(out.flush());
}

bool Concatenate(const std::vector<std::string>& parts, const std::string& out) {
  std::string text;
  for (const std::string& part : parts) {
    std::vector<uint8_t> bytes = ReadBytes(part);
    // ReadBytes gives an empty result for an unreadable file as well as an empty one, and both
    // make a useless chain.
    if (bytes.empty()) return false;
    text.append(bytes.begin(), bytes.end());
  }
  return WriteText(out, text);
}

}  // namespace

// The order matters: signer.ext and the roots must exist before MakeSigner reads them. The &&
// chain stops at the first failure, leaving the later key structs with empty paths. Serials 2 to 5
// differ because an issuer must not give two certificates the same one.
AuthenticodeSigner::AuthenticodeSigner(std::string folder)
    : folder_(std::move(folder)) {
  ok_ = WriteText(Path("signer.ext"),
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=codeSigning\n") &&
        MakeRoot("root", "/CN=Kest Test Root") &&
        MakeRoot("other_root", "/CN=Kest Other Root") &&
        MakeSigner("signer", "root", "/O=Kest Test/CN=Kest Test Signer", false,
                   2, &rsa_) &&
        MakeSigner("second", "root", "/CN=Kest Second Signer", false, 3,
                   &second_rsa_) &&
        MakeSigner("ec_signer", "root", "/CN=Kest EC Signer", true, 4,
                   &ecdsa_) &&
        MakeSigner("untrusted", "other_root", "/CN=Kest Untrusted Signer",
                   false, 5, &untrusted_rsa_);
}

bool AuthenticodeSigner::MakeRoot(const std::string& name,
                                  const std::string& subject) const {
  // -nodes leaves the private key unencrypted, so no tool stops to ask for a passphrase. The
  // certificate is self-signed and valid for 30 days, so a folder kept longer than that stops
  // verifying.
  return Run({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes",
              "-keyout", Path(name + ".key"), "-out", Path(name + ".pem"),
              "-days", "30", "-subj", subject, "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
}

bool AuthenticodeSigner::MakeSigner(const std::string& name,
                                    const std::string& root,
                                    const std::string& subject, bool ecdsa,
                                    int serial, SigningKey* key) const {
  // The paths are filled in before any command runs, so they are set even when this returns false.
  key->certificate = Path(name + ".pem");
  key->key = Path(name + ".key");
  key->chain = Path(name + "_chain.pem");
  std::vector<std::string> request = {kOpenssl, "req", "-newkey"};
  if (ecdsa) {
    request.insert(request.end(),
                   {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
  } else {
    request.push_back("rsa:2048");
  }
  request.insert(request.end(), {"-nodes", "-keyout", key->key, "-out",
                                 Path(name + ".csr"), "-subj", subject});
  // The request carries only the subject and public key; the code-signing extensions come from
  // signer.ext when the root signs it. The chain is joined last because it needs the finished
  // certificate, which goes first, before its root.
  return Run(request) &&
         Run({kOpenssl, "x509", "-req", "-in", Path(name + ".csr"), "-CA",
              Path(root + ".pem"), "-CAkey", Path(root + ".key"),
              "-set_serial", std::to_string(serial), "-days", "30", "-extfile",
              Path("signer.ext"), "-out", key->certificate}) &&
         Concatenate({key->certificate, Path(root + ".pem")}, key->chain);
}

bool AuthenticodeSigner::Sign(const SigningKey& key, const std::string& in,
                              const std::string& out, bool nest,
                              const std::string& hash) const {
  std::vector<std::string> argv = {kOsslsigncode, "sign"};
  // Without this option osslsigncode replaces an existing signature instead of adding to it.
  if (nest) argv.push_back("-nest");
  argv.insert(argv.end(), {"-certs", key.chain, "-key", key.key, "-h", hash,
                           "-n", "Kest Test", "-in", in, "-out", out});
  return Run(argv);
}

bool AuthenticodeSigner::OsslsigncodeVerifies(const std::string& path,
                                              const std::string& root) {
  // Static and independent of any signer's folder: the caller chooses the root, so the same file
  // can be checked against the trusted and the untrusted one.
  return Run({kOsslsigncode, "verify", "-CAfile", root, "-in", path});
}

std::vector<uint8_t> SampleImage(size_t code_size) {
  std::vector<uint8_t> code(code_size);
  for (size_t i = 0; i < code.size(); ++i) {
    // The cast keeps the low byte: 7, 138, then 269 - 256 = 13. As 131 is odd, 256 consecutive
    // bytes take each value once before the pattern repeats, and equal sizes give equal code.
    code[i] = static_cast<uint8_t>(i * 131 + 7);
  }
  kest::win32::testing::PeBuilder builder(/*pe32_plus=*/true);
  builder.AddSection(".text", std::move(code));
  return builder.Build();
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Flushed before the check for the same reason as in WriteText.
  return static_cast<bool>(out.flush());
}

// A missing file yields an empty vector rather than an error, so a caller that must tell the two
// apart has to check separately.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

}  // namespace kest::testing
