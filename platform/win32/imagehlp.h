// ImageLoad and ImageUnload: a PE file mapped for reading, with its headers
// and section table, as the image-help library describes it.
#ifndef KEST_PLATFORM_WIN32_IMAGEHLP_H_
#define KEST_PLATFORM_WIN32_IMAGEHLP_H_

#include "platform/win32/types.h"

#define IMAGE_SIZEOF_SHORT_NAME 8

struct IMAGE_FILE_HEADER {
  WORD Machine;
  WORD NumberOfSections;
  DWORD TimeDateStamp;
  DWORD PointerToSymbolTable;
  DWORD NumberOfSymbols;
  WORD SizeOfOptionalHeader;
  WORD Characteristics;
};

// The signature and file header; the optional header follows them in the
// file, and is read with the PE reader here rather than through this type.
struct IMAGE_NT_HEADERS {
  DWORD Signature;
  IMAGE_FILE_HEADER FileHeader;
};
using PIMAGE_NT_HEADERS = IMAGE_NT_HEADERS*;

struct IMAGE_SECTION_HEADER {
  BYTE Name[IMAGE_SIZEOF_SHORT_NAME];
  union {
    DWORD PhysicalAddress;
    DWORD VirtualSize;
  } Misc;
  DWORD VirtualAddress;
  DWORD SizeOfRawData;
  DWORD PointerToRawData;
  DWORD PointerToRelocations;
  DWORD PointerToLinenumbers;
  WORD NumberOfRelocations;
  WORD NumberOfLinenumbers;
  DWORD Characteristics;
};
using PIMAGE_SECTION_HEADER = IMAGE_SECTION_HEADER*;

struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};

struct LOADED_IMAGE {
  LPSTR ModuleName;
  HANDLE hFile;
  BYTE* MappedAddress;  // the whole file, read-only
  PIMAGE_NT_HEADERS FileHeader;
  PIMAGE_SECTION_HEADER LastRvaSection;
  ULONG NumberOfSections;
  PIMAGE_SECTION_HEADER Sections;  // in table order
  ULONG Characteristics;
  BOOLEAN fSystemImage;
  BOOLEAN fDOSImage;
  BOOLEAN fReadOnly;
  BYTE Version;
  LIST_ENTRY Links;
  ULONG SizeOfImage;
};
using PLOADED_IMAGE = LOADED_IMAGE*;

// Maps the PE file `dll_name`, looked for first in the folder `dll_path`
// (when not null or empty; "\" or "/" joins them) and then as the name
// stands. Null with the last error: the open's (ERROR_FILE_NOT_FOUND, ...)
// or ERROR_BAD_EXE_FORMAT for a file that is not a PE image.
PLOADED_IMAGE ImageLoad(LPCSTR dll_name, LPCSTR dll_path);

// Releases what ImageLoad returned; FALSE with ERROR_INVALID_PARAMETER for
// anything else (a second release included).
BOOL ImageUnload(PLOADED_IMAGE loaded_image);

#endif  // KEST_PLATFORM_WIN32_IMAGEHLP_H_
