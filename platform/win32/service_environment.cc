// The service's variables in the environment of the process StartServiceW
// runs.
#include "platform/win32/service_environment.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "absl/strings/str_cat.h"

extern char** environ;

namespace kest::win32 {
namespace {

constexpr char kFolderVariable[] = "KEST_SERVICE_FOLDER";
constexpr char kKeyVariable[] = "KEST_SERVICE_KEY";

bool IsServiceVariable(std::string_view entry) {
  // The "=" is part of the match, so a variable whose name merely begins the same way, such as
  // KEST_SERVICE_KEYS, is kept.
  return entry.starts_with(absl::StrCat(kFolderVariable, "=")) ||
         entry.starts_with(absl::StrCat(kKeyVariable, "="));
}

void AppendEntry(std::string& block, std::string_view entry) {
  block.append(entry.data(), entry.size());
  block.push_back('\0');
}

}  // namespace

std::string ServiceEnvironmentBlock(const ServiceLocation& where) {
  std::string block;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // Inherited values are left out, so a service that starts another service does not pass on its
    // own folder and key beside the new ones.
    if (!IsServiceVariable(*entry)) AppendEntry(block, *entry);
  }
  AppendEntry(block, absl::StrCat(kFolderVariable, "=", where.folder));
  AppendEntry(block, absl::StrCat(kKeyVariable, "=", where.key));
  // Each entry already ends in a null; this second one is the empty string that ends the block.
  block.push_back('\0');
  return block;
}

std::optional<ServiceLocation> ServiceOfThisProcess() {
  const char* folder = std::getenv(kFolderVariable);
  const char* key = std::getenv(kKeyVariable);
  // The key must be exactly 32 lowercase hexadecimal digits; strspn stops at the first other
  // character, so an uppercase digit makes it fail.
  if (folder == nullptr || key == nullptr || *folder == '\0' ||
      std::strlen(key) != 32 ||
      std::strspn(key, "0123456789abcdef") != 32) {
    return std::nullopt;
  }
  return ServiceLocation{folder, key};
}

}  // namespace kest::win32
