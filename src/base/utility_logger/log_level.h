// Levels of the utility logger and their letters.
#ifndef KEST_BASE_UTILITY_LOGGER_LOG_LEVEL_H_
#define KEST_BASE_UTILITY_LOGGER_LOG_LEVEL_H_

namespace tarno {
namespace internal {

// A line at level L is written when the minimum level for its file is at
// most L. NONE as a minimum level silences a file; UNASSIGNED marks a file
// that no pattern matched.
inline constexpr int kLogLevelFINE = 0;
inline constexpr int kLogLevelINFO = 1;
inline constexpr int kLogLevelERROR = 2;
inline constexpr int kLogLevelNONE = 3;
inline constexpr int kLogLevelUNASSIGNED = 4;

// 'F', 'I', 'E', and '?' for every other level.
constexpr char LogLevelLetter(int level) {
  switch (level) {
    case kLogLevelFINE:
      return 'F';
    case kLogLevelINFO:
      return 'I';
    case kLogLevelERROR:
      return 'E';
    default:
      return '?';
  }
}

}  // namespace internal
}  // namespace tarno

#endif  // KEST_BASE_UTILITY_LOGGER_LOG_LEVEL_H_
