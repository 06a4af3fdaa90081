// This process's error-reporting registration block.
#include "platform/crashdump/wer_registration.h"

#include <cstring>
#include <optional>

#include "platform/crashdump/crashpad_info.h"
#include "platform/win32/utf_conversion.h"

namespace crashpad {
namespace {

// Keeps one registration block for the process and publishes it whole. The module path and pipe
// name are converted into a local block first, and only when both fit is that block copied into
// the shared one, whose address stays the same for readers. Changing the pipe later takes the
// module path back out of the shared block and registers again.
WerRegistration g_registration = {};

// Text of exactly `capacity` bytes still fits, since the size is stored and no terminator is
// added. Empty text is refused, and a refusal writes nothing.
bool Fill(char* field, size_t capacity, uint32_t* size, const std::u16string& text) {
  std::optional<std::string> utf8 = kest::win32::WideToUtf8(text);
  if (!utf8 || utf8->empty() || utf8->size() > capacity) return false;
  std::memcpy(field, utf8->data(), utf8->size());
  *size = static_cast<uint32_t>(utf8->size());
  return true;
}

}  // namespace

bool RegisterWerModuleBlock(const std::u16string& module_path,
                            const std::u16string& pipe_name) {
  // Built aside, so that a failure below leaves an earlier registration intact.
  WerRegistration block = {};
  block.magic = kWerRegistrationMagic;
  block.version = kWerRegistrationVersion;
  block.crashpad_info = reinterpret_cast<uintptr_t>(GetCrashpadInfo());
  if (!Fill(block.module_path, kWerModulePathBytes, &block.module_path_size, module_path) ||
      !Fill(block.pipe_name, kWerPipeNameBytes, &block.pipe_name_size, pipe_name)) {
    return false;
  }
  // The reader is another process: the magic goes out first and in last.
  __atomic_store_n(&g_registration.magic, 0, __ATOMIC_RELEASE);
  std::memcpy(reinterpret_cast<char*>(&g_registration) + sizeof(uint32_t),
              reinterpret_cast<const char*>(&block) + sizeof(uint32_t),
              sizeof(block) - sizeof(uint32_t));
  __atomic_store_n(&g_registration.magic, kWerRegistrationMagic, __ATOMIC_RELEASE);
  return true;
}

void SetWerRegistrationPipe(const std::u16string& pipe_name) {
  // Without a completed registration there is no module path to reuse.
  if (g_registration.magic != kWerRegistrationMagic) return;
  std::optional<std::u16string> path = kest::win32::Utf8ToWide(
      std::string_view(g_registration.module_path, g_registration.module_path_size));
  if (path) RegisterWerModuleBlock(*path, pipe_name);
}

const WerRegistration* GetWerRegistration() { return &g_registration; }

}  // namespace crashpad
