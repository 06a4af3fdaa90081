// The error-reporting registration block: plain memory in a registered
// process that the error-reporting routine reads out of that process after
// a crash, to find the process's handler.
#ifndef KEST_PLATFORM_CRASHDUMP_WER_REGISTRATION_H_
#define KEST_PLATFORM_CRASHDUMP_WER_REGISTRATION_H_

#include <cstdint>
#include <string>

namespace crashpad {

inline constexpr uint32_t kWerRegistrationMagic = 0x52455743u;  // "CWER"
inline constexpr uint32_t kWerRegistrationVersion = 1;
inline constexpr size_t kWerPipeNameBytes = 256;
inline constexpr size_t kWerModulePathBytes = 1024;

// Fixed layout; the reader checks the magic, the version and every size.
struct WerRegistration {
  uint32_t magic;
  uint32_t version;
  uint32_t pipe_name_size;
  uint32_t module_path_size;
  uint64_t crashpad_info;  // this process's information block
  char pipe_name[kWerPipeNameBytes];      // UTF-8, not NUL-terminated
  char module_path[kWerModulePathBytes];  // UTF-8, not NUL-terminated
};

// Fills this process's block with the module's path and the handler's pipe
// name; false when either is not valid text or too long.
bool RegisterWerModuleBlock(const std::u16string& module_path,
                            const std::u16string& pipe_name);

// Points an existing registration at a restarted handler.
void SetWerRegistrationPipe(const std::u16string& pipe_name);

// The address of this process's block: what error reporting hands the
// module's callbacks as their context.
const WerRegistration* GetWerRegistration();

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_WER_REGISTRATION_H_
