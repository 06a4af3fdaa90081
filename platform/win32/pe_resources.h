// Lookup in a PE image's resource directory (type, name, language), with
// offsets, counts and nesting checked so that a hostile tree cannot loop or
// read outside the resource section.
#ifndef KEST_PLATFORM_WIN32_PE_RESOURCES_H_
#define KEST_PLATFORM_WIN32_PE_RESOURCES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/win32/pe_image.h"
#include "platform/win32/types.h"

namespace kest::win32 {

// A resource type or name: an integer id, or a name compared without regard
// to case (as the platform stores names: in capitals).
struct PeResourceKey {
  static PeResourceKey Id(uint16_t id) { return {true, id, {}}; }
  static PeResourceKey Name(std::u16string name) {
    return {false, 0, std::move(name)};
  }
  // MAKEINTRESOURCE values (below 0x10000) are ids; "#123" is id 123; any
  // other text is a name. Null gives nullopt.
  static std::optional<PeResourceKey> FromAnsi(LPCSTR text);

  bool is_id = true;
  uint16_t id = 0;
  std::u16string name;
};

// Where a resource's bytes lie in the file.
struct PeResourceLocation {
  uint64_t file_offset = 0;
  uint32_t size = 0;
};

// The first language of resource `name` of `type`. Not found gives nullopt
// with ERROR_RESOURCE_DATA_NOT_FOUND (no resource directory),
// ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND; a
// directory that is malformed, loops or points outside its section gives
// nullopt with ERROR_BAD_EXE_FORMAT.
std::optional<PeResourceLocation> FindPeResource(const PeImage& image,
                                                 const PeByteSource& source,
                                                 const PeResourceKey& type,
                                                 const PeResourceKey& name);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PE_RESOURCES_H_
