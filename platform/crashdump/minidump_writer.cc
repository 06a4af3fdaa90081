// The dump is laid out first (every block's offset computed as a 64-bit
// number, so the size limit is checked before anything is allocated), then
// written into one zeroed buffer field by field in little-endian order.
//
// System information: the dump describes the process as the Windows-shaped
// system it emulates, an x86-64 (AMD64) Windows 10 workstation, version
// 10.0.19045 on the NT platform with no service-pack text, so standard
// readers take it without a platform of their own. The processor fields
// come from CPUID of the machine the handler runs on.
#include "platform/crashdump/minidump_writer.h"

#include <cpuid.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/crashdump/minidump_annotations.h"
#include "platform/crashdump/minidump_format.h"
#include "platform/crashdump/minidump_memory_plan.h"

namespace crashpad {
namespace {

using namespace minidump;  // NOLINT: the format's names

constexpr uint32_t kOsMajorVersion = 10;
constexpr uint32_t kOsMinorVersion = 0;
constexpr uint32_t kOsBuildNumber = 19045;

// Offsets of the blocks; all below the size limit once checked.
struct Layout {
  uint64_t total = 0;
  // Rounds the running total up to a multiple of 8, reserves `size` bytes there and returns the
  // start. Only starts are aligned, so padding goes in just before the next block: with 32 bytes
  // taken, a block of 84 lands at 32 and leaves the total at 116, and the next block starts at
  // 120.
  uint64_t Allocate(uint64_t size) {
    total = (total + 7) & ~uint64_t{7};  // 8-byte alignment for readers' ease
    const uint64_t offset = total;
    total += size;
    return offset;
  }
};

// Kept at 64 bits while planning and narrowed only in StoreLocation, after the total has been
// checked against the limit.
struct Location {
  uint64_t size = 0;
  uint64_t rva = 0;
};

// Offsets for one thread, held in `threads_` at the same index as the thread in the snapshot and
// its entry in `plan_.stack_sizes`.
struct ThreadBlocks {
  uint64_t context = 0;
  uint64_t stack = 0;  // 0 when the kept stack is empty
};

// UTF-8 to UTF-16; a path's bytes need not be valid UTF-8, so each byte of a
// broken sequence becomes U+FFFD.
std::u16string ToUtf16Lenient(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: sequences of one to three bytes give one unit, four bytes give
  // two, and a broken byte gives one.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // The sequence length follows from the lead byte. 0xc0 and 0xc1 could only begin overlong
    // forms and 0xf5 upwards would pass U+10FFFF, so they get 0, as do continuation bytes found in
    // lead position.
    size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead < 0xe0 ? 2
                    : lead >= 0xe0 && lead < 0xf0                  ? 3
                    : lead >= 0xf0 && lead < 0xf5                  ? 4
                                                                   : 0;
    // The shift leaves just the payload bits of the lead: 0x1f for two bytes, 0x0f for three, 0x07
    // for four. For 0xc3 0xa9 that is 3, and the loop makes it 3 << 6 | 0x29 = 0xe9.
    uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
    // A sequence that would run past the end is refused here, before the loop can read beyond the
    // text.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      valid = (next & 0xc0) == 0x80;
      code = code << 6 | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are refused.
    valid = valid && !(length == 3 && code < 0x800) &&
            !(length == 4 && (code < 0x10000 || code > 0x10ffff)) &&
            !(code >= 0xd800 && code < 0xe000);
    // Only the lead byte is given up, and decoding resumes at the very next byte. 0xe2 0x82 0x41
    // therefore gives two U+FFFD and then 'A', so a valid character after a broken sequence is
    // kept.
    if (!valid) {
      out.push_back(u'\ufffd');
      ++i;
      continue;
    }
    // Values above U+FFFF need a surrogate pair. U+1F600 leaves 0xf600, whose upper ten bits give
    // 0xd83d and lower ten bits 0xde00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

// A MINIDUMP_STRING: byte length, UTF-16 units, a terminating NUL unit that
// the length leaves out.
uint64_t StringSize(const std::u16string& text) {
  // Has to agree with what StoreString fills, since Plan reserves the block with it. Empty text
  // still takes 6 bytes: the length and the NUL.
  return 4 + 2 * uint64_t{text.size()} + 2;
}

// The terminating NUL is not stored; it is already there because the buffer starts out zeroed.
void StoreString(uint8_t* p, const std::u16string& text) {
  p = Store32(p, static_cast<uint32_t>(2 * text.size()));
  for (char16_t unit : text) p = Store16(p, unit);
}

// Low half first, which is the little-endian order of a 128-bit value. The cast keeps the bits of
// the signed high half.
uint8_t* StoreM128(uint8_t* p, const M128A& value) {
  p = Store64(p, value.Low);
  return Store64(p, static_cast<uint64_t>(value.High));
}

// The CONTEXT in its 1232-byte layout, field by field.
void StoreContext(uint8_t* p, const CONTEXT& c) {
  // Positions come from the order of the stores alone, so a field left out or moved shifts all
  // that follow. The sum is 48 bytes of home slots, 8 of flags, 12 of segments, 4 of EFlags, 23 *
  // 8 = 184 of registers, 512 of floating-point state, 26 * 16 = 416 of vector registers and 6 * 8
  // = 48 at the end: 1232.
  for (DWORD64 home : {c.P1Home, c.P2Home, c.P3Home, c.P4Home, c.P5Home,
                       c.P6Home}) {
    p = Store64(p, home);
  }
  p = Store32(p, c.ContextFlags);
  p = Store32(p, c.MxCsr);
  for (WORD segment : {c.SegCs, c.SegDs, c.SegEs, c.SegFs, c.SegGs, c.SegSs}) {
    p = Store16(p, segment);
  }
  p = Store32(p, c.EFlags);
  for (DWORD64 value :
       {c.Dr0, c.Dr1, c.Dr2, c.Dr3, c.Dr6, c.Dr7, c.Rax, c.Rcx, c.Rdx, c.Rbx,
        c.Rsp, c.Rbp, c.Rsi, c.Rdi, c.R8, c.R9, c.R10, c.R11, c.R12, c.R13,
        c.R14, c.R15, c.Rip}) {
    p = Store64(p, value);
  }
  // This area is 512 bytes: 32 of control fields, 8 * 16 for the x87 registers, 16 * 16 for the
  // XMM registers and 96 reserved.
  const XMM_SAVE_AREA32& f = c.FltSave;
  p = Store16(p, f.ControlWord);
  p = Store16(p, f.StatusWord);
  p = Store8(p, f.TagWord);
  p = Store8(p, f.Reserved1);
  p = Store16(p, f.ErrorOpcode);
  p = Store32(p, f.ErrorOffset);
  p = Store16(p, f.ErrorSelector);
  p = Store16(p, f.Reserved2);
  p = Store32(p, f.DataOffset);
  p = Store16(p, f.DataSelector);
  p = Store16(p, f.Reserved3);
  p = Store32(p, f.MxCsr);
  p = Store32(p, f.MxCsr_Mask);
  for (const M128A& reg : f.FloatRegisters) p = StoreM128(p, reg);
  for (const M128A& reg : f.XmmRegisters) p = StoreM128(p, reg);
  std::memcpy(p, f.Reserved4, sizeof f.Reserved4);
  p += sizeof f.Reserved4;
  for (const M128A& reg : c.VectorRegister) p = StoreM128(p, reg);
  for (DWORD64 value : {c.VectorControl, c.DebugControl, c.LastBranchToRip,
                        c.LastBranchFromRip, c.LastExceptionToRip,
                        c.LastExceptionFromRip}) {
    p = Store64(p, value);
  }
}

// Size first, then offset, 4 bytes each. The casts lose nothing, because Write runs only once the
// whole dump is known to be under 4 GiB. Nothing is returned, so callers step over the 8 bytes
// themselves.
void StoreLocation(uint8_t* p, uint64_t size, uint64_t rva) {
  p = Store32(p, static_cast<uint32_t>(size));
  Store32(p, static_cast<uint32_t>(rva));
}

// Lays the slices end to end. Their sizes must add up to the range's `size`, which is what Plan
// reserved for the block.
void StoreSlices(uint8_t* p, const std::vector<MemorySlice>& slices) {
  for (const MemorySlice& slice : slices) {
    // An empty slice may hold a null pointer, which memcpy does not allow even for zero bytes.
    if (slice.size != 0) std::memcpy(p, slice.data, slice.size);
    p += slice.size;
  }
}

// Used in two steps: Plan once, to fix the offsets, then Write into a zeroed buffer of the size
// Plan returned. Plan appends to the offset vectors, so a second call would leave stale entries in
// front. The snapshot is held by reference and must outlive the builder.
class MinidumpBuilder {
 public:
  explicit MinidumpBuilder(const ProcessSnapshot& snapshot)
      : snapshot_(snapshot), plan_(PlanMemory(snapshot)) {
    // Converted once up front, so that the sizes Plan reserves and the text WriteModules stores
    // come from the same strings.
    for (const ModuleSnapshot& module : snapshot.modules) {
      module_names_.push_back(ToUtf16Lenient(module.path));
    }
    EncodeAnnotationsStream(snapshot.simple_annotations, snapshot.annotations,
                            &annotations_);
  }

  // Reserves the blocks in file order and returns the end of the last one. The order of the
  // AddStream calls is also the order of the directory entries.
  uint64_t Plan() {
    Layout layout;
    layout.Allocate(kHeaderSize);
    // The directory is reserved before any stream is added, so this count must match the AddStream
    // calls below. With too small a number, WriteHeader would write entries over the blocks behind
    // the directory.
    const size_t stream_count = snapshot_.has_exception ? 7 : 6;
    directory_ = layout.Allocate(stream_count * kDirectoryEntrySize);
    AddStream(kSystemInfoStream, kSystemInfoSize, &layout);
    csd_version_ = layout.Allocate(StringSize(u""));
    AddStream(kMiscInfoStream, kMiscInfoSize, &layout);
    if (snapshot_.has_exception) {
      AddStream(kExceptionStream, kExceptionStreamSize, &layout);
      exception_context_ = layout.Allocate(kContextSize);
    }
    AddStream(kThreadListStream, 4 + kThreadSize * uint64_t{snapshot_.threads.size()},
              &layout);
    for (size_t i = 0; i < snapshot_.threads.size(); ++i) {
      ThreadBlocks blocks;
      blocks.context = layout.Allocate(kContextSize);
      // A stack cut to nothing gets no block and keeps offset 0. WriteThreads tests the same
      // condition before copying.
      if (plan_.stack_sizes[i] != 0) blocks.stack = layout.Allocate(plan_.stack_sizes[i]);
      threads_.push_back(blocks);
    }
    AddStream(kModuleListStream, 4 + kModuleSize * uint64_t{snapshot_.modules.size()},
              &layout);
    for (const std::u16string& name : module_names_) {
      module_names_at_.push_back(layout.Allocate(StringSize(name)));
    }
    AddStream(kMemoryListStream,
              4 + kMemoryDescriptorSize * uint64_t{plan_.extra.size()}, &layout);
    for (const PlannedRange& range : plan_.extra) {
      memory_at_.push_back(layout.Allocate(range.size));
    }
    AddStream(kAnnotationsStreamType, annotations_.size(), &layout);
    return layout.total;
  }

  // Each part goes to the blocks Plan gave it. Padding, reserved fields and string terminators are
  // not written, so the buffer has to be zeroed beforehand.
  void Write(uint8_t* base) const {
    WriteHeader(base);
    WriteSystemInfo(base);
    WriteMiscInfo(base);
    if (snapshot_.has_exception) WriteException(base);
    WriteThreads(base);
    WriteModules(base);
    WriteMemory(base);
    std::memcpy(base + StreamAt(kAnnotationsStreamType), annotations_.data(),
                annotations_.size());
  }

 private:
  // The recorded size is the exact one; alignment padding is not counted in it.
  void AddStream(uint32_t type, uint64_t size, Layout* layout) {
    streams_.push_back({type, {size, layout->Allocate(size)}});
  }

  // An unplanned type yields 0, which is the offset of the header. WriteException must therefore
  // run only under the condition that made Plan add its stream.
  uint64_t StreamAt(uint32_t type) const {
    for (const auto& [stream_type, location] : streams_) {
      if (stream_type == type) return location.rva;
    }
    return 0;
  }

  void WriteHeader(uint8_t* base) const {
    uint8_t* p = Store32(base, kSignature);
    p = Store32(p, kVersion);
    p = Store32(p, static_cast<uint32_t>(streams_.size()));
    p = Store32(p, static_cast<uint32_t>(directory_));
    p = Store32(p, 0);  // checksum
    // The field is an unsigned 32-bit number: a negative time becomes 0 and a too large one the
    // maximum, where a bare cast would wrap.
    const int64_t time = std::clamp<int64_t>(
        snapshot_.dump_time, 0, std::numeric_limits<uint32_t>::max());
    p = Store32(p, static_cast<uint32_t>(time));
    Store64(p, 0);  // flags: a normal dump
    p = base + directory_;
    for (const auto& [type, location] : streams_) {
      p = Store32(p, type);
      StoreLocation(p, location.size, location.rva);
      p += 8;
    }
  }

  void WriteSystemInfo(uint8_t* base) const {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    uint32_t vendor[3] = {};
    // The vendor text runs through EBX, EDX, ECX in that order, not in register order. If the
    // CPUID leaf is unavailable the fields stay zero.
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
      vendor[0] = ebx;
      vendor[1] = edx;
      vendor[2] = ecx;
    }
    uint32_t version = 0;
    uint32_t features = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
      version = eax;
      features = edx;
    }
    // The extended family counts only when the base family is 0xf, and the extended model forms
    // the high nibble. A version of 0x00a20f10 gives family 0xf + 0xa = 0x19, model 0x2 << 4 | 1 =
    // 0x21 and stepping 0, so the revision below is stored as 0x2100.
    uint32_t family = (version >> 8) & 0xf;
    uint32_t model = (version >> 4) & 0xf;
    if (family == 0xf) family += (version >> 20) & 0xff;
    if (family >= 6) model |= ((version >> 16) & 0xf) << 4;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);

    uint8_t* p = base + StreamAt(kSystemInfoStream);
    p = Store16(p, kProcessorArchitectureAmd64);
    p = Store16(p, static_cast<uint16_t>(family));
    p = Store16(p, static_cast<uint16_t>(model << 8 | (version & 0xf)));
    // sysconf returns -1 on failure, which becomes 1 here, and the field is a single byte, hence
    // the upper bound.
    p = Store8(p, static_cast<uint8_t>(std::clamp<long>(processors, 1, 255)));
    p = Store8(p, kProductTypeWorkstation);
    p = Store32(p, kOsMajorVersion);
    p = Store32(p, kOsMinorVersion);
    p = Store32(p, kOsBuildNumber);
    p = Store32(p, kPlatformWin32Nt);
    p = Store32(p, static_cast<uint32_t>(csd_version_));
    p = Store16(p, 0);  // suite mask
    p = Store16(p, 0);
    for (uint32_t word : vendor) p = Store32(p, word);
    p = Store32(p, version);
    p = Store32(p, features);
    Store32(p, 0);  // AMD extended features
    StoreString(base + csd_version_, u"");
  }

  void WriteMiscInfo(uint8_t* base) const {
    uint8_t* p = base + StreamAt(kMiscInfoStream);
    const int64_t start = std::clamp<int64_t>(
        snapshot_.process_start_time, 0, std::numeric_limits<uint32_t>::max());
    p = Store32(p, kMiscInfoSize);
    // The flags tell a reader which fields hold data. A start time of 0, which includes negative
    // times clamped above, is reported as absent.
    p = Store32(p, kMiscProcessId | (start != 0 ? kMiscProcessTimes : 0));
    p = Store32(p, snapshot_.process_id);
    Store32(p, static_cast<uint32_t>(start));  // user and kernel times: 0
  }

  void WriteException(uint8_t* base) const {
    const ExceptionSnapshot& exception = snapshot_.exception;
    uint8_t* p = base + StreamAt(kExceptionStream);
    p = Store32(p, exception.thread_id);
    p = Store32(p, 0);  // alignment
    p = Store32(p, exception.code);
    p = Store32(p, exception.flags);
    p = Store64(p, 0);  // no nested record
    p = Store64(p, exception.address);
    // The record has a fixed number of slots. Surplus parameters are dropped, and the loop fills
    // unused slots with 0 so that the context's location after them stays at its fixed place.
    const size_t count =
        std::min<size_t>(exception.parameters.size(), kMaxExceptionParameters);
    p = Store32(p, static_cast<uint32_t>(count));
    p = Store32(p, 0);  // alignment
    for (size_t i = 0; i < kMaxExceptionParameters; ++i) {
      p = Store64(p, i < count ? exception.parameters[i] : 0);
    }
    StoreLocation(p, kContextSize, exception_context_);
    StoreContext(base + exception_context_, exception.context);
  }

  void WriteThreads(uint8_t* base) const {
    uint8_t* p = base + StreamAt(kThreadListStream);
    p = Store32(p, static_cast<uint32_t>(snapshot_.threads.size()));
    for (size_t i = 0; i < snapshot_.threads.size(); ++i) {
      const ThreadSnapshot& thread = snapshot_.threads[i];
      p = Store32(p, thread.thread_id);
      p = Store32(p, 0);  // suspend count
      p = Store32(p, 0);  // priority class
      p = Store32(p, 0);  // priority
      p = Store64(p, 0);  // thread environment block
      p = Store64(p, thread.stack_base);
      // For an empty stack both size and offset are 0, although the thread's stack base is still
      // recorded.
      StoreLocation(p, plan_.stack_sizes[i], threads_[i].stack);
      p += 8;
      StoreLocation(p, kContextSize, threads_[i].context);
      p += 8;
      StoreContext(base + threads_[i].context, thread.context);
      // Only the first `stack_sizes[i]` bytes are copied; a cut takes bytes off the high end, so
      // the recorded base remains right.
      if (plan_.stack_sizes[i] != 0) {
        std::memcpy(base + threads_[i].stack, thread.stack.data(),
                    plan_.stack_sizes[i]);
      }
    }
  }

  void WriteModules(uint8_t* base) const {
    uint8_t* p = base + StreamAt(kModuleListStream);
    p = Store32(p, static_cast<uint32_t>(snapshot_.modules.size()));
    for (size_t i = 0; i < snapshot_.modules.size(); ++i) {
      const ModuleSnapshot& module = snapshot_.modules[i];
      // Remembered because the stores below cover only the front of the entry; the next one starts
      // kModuleSize after this point.
      uint8_t* entry = p;
      p = Store64(p, module.base);
      p = Store32(p, static_cast<uint32_t>(std::min<uint64_t>(
                         module.size, std::numeric_limits<uint32_t>::max())));
      p = Store32(p, 0);  // checksum
      p = Store32(p, 0);  // time stamp
      p = Store32(p, static_cast<uint32_t>(module_names_at_[i]));
      p = Store32(p, kFixedFileInfoSignature);
      Store32(p, kFixedFileInfoVersion);
      // The rest of the version information, the debug records and the
      // reserved words stay zero.
      p = entry + kModuleSize;
      StoreString(base + module_names_at_[i], module_names_[i]);
    }
  }

  // Each descriptor takes 16 bytes, base then location, while the bytes themselves go to the block
  // reserved for that index.
  void WriteMemory(uint8_t* base) const {
    uint8_t* p = base + StreamAt(kMemoryListStream);
    p = Store32(p, static_cast<uint32_t>(plan_.extra.size()));
    for (size_t i = 0; i < plan_.extra.size(); ++i) {
      const PlannedRange& range = plan_.extra[i];
      p = Store64(p, range.base);
      StoreLocation(p, range.size, memory_at_[i]);
      p += 8;
      StoreSlices(base + memory_at_[i], range.slices);
    }
  }

  const ProcessSnapshot& snapshot_;
  const MemoryPlan plan_;
  std::vector<std::u16string> module_names_;
  std::string annotations_;
  std::vector<std::pair<uint32_t, Location>> streams_;
  uint64_t directory_ = 0;
  uint64_t csd_version_ = 0;
  uint64_t exception_context_ = 0;
  std::vector<ThreadBlocks> threads_;
  std::vector<uint64_t> module_names_at_;
  std::vector<uint64_t> memory_at_;
};

}  // namespace

bool WriteMinidumpWithSizeLimit(const ProcessSnapshot& snapshot,
                                uint64_t size_limit, std::string* out) {
  // Clearing first matters beyond the failure case: the later resize then zero-fills the whole
  // buffer, where old content would otherwise survive in the padding and reserved fields.
  out->clear();
  MinidumpBuilder builder(snapshot);
  const uint64_t size = builder.Plan();
  // Nothing of the dump's size has been allocated yet. A total equal to the limit is refused too,
  // so sizes and offsets fit in 32 bits, and the minimum keeps a caller from raising the format's
  // own limit.
  if (size >= std::min(size_limit, kMaxMinidumpSize)) return false;
  out->resize(static_cast<size_t>(size));
  builder.Write(reinterpret_cast<uint8_t*>(out->data()));
  return true;
}

bool WriteMinidump(const ProcessSnapshot& snapshot, std::string* out) {
  return WriteMinidumpWithSizeLimit(snapshot, kMaxMinidumpSize, out);
}

}  // namespace crashpad
