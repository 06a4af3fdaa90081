// The size of an executable's PE image: where the archive appended behind
// it begins.
#ifndef KEST_INTEGRITY_PE_EXTRACTOR_PARSER_H_
#define KEST_INTEGRITY_PE_EXTRACTOR_PARSER_H_

#include <cstdint>
#include <string>

namespace vostra::desktop::win32 {

// One past the raw data of the last section in table order, from ImageLoad.
// 0 (with an error logged) when the image cannot be loaded, has no
// sections, or its end does not fit 32 bits.
uint32_t GetImageSize(const std::string& path);

}  // namespace vostra::desktop::win32

#endif  // KEST_INTEGRITY_PE_EXTRACTOR_PARSER_H_
