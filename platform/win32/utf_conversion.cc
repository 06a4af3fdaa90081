// UTF-8 <-> UTF-16 transcoding. Well-formed UTF-8 is exactly the byte
// sequences of the Unicode standard's table of well-formed sequences; on
// anything else the maximal valid prefix is one invalid unit.
#include "platform/win32/utf_conversion.h"

#include <cstdint>

namespace kest::win32 {
namespace utf_internal {
namespace {

// Transcodes in both directions one code point at a time: a loop takes a sequence from the input
// and an encoder appends its other form to the caller's string. The strict flag decides whether a
// malformed sequence ends the loop or becomes the replacement character. The two
// optional-returning wrappers run the loops strictly and drop the partial output on failure.
// Nothing is carried between calls, so a sequence split across two inputs is malformed in both.
constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePointAsUtf16(std::uint32_t code_point, std::u16string* out) {
  if (code_point < 0x10000) {
    out->push_back(static_cast<char16_t>(code_point));
    return;
  }
  // The 20 bits left after the subtraction are split ten and ten: U+1F600 becomes 0xF600, giving
  // 0xD83D and then 0xDE00.
  code_point -= 0x10000;
  out->push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
  out->push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
}

// Does no range check of its own and relies on callers passing a scalar value up to U+10FFFF.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendCodePointAsUtf8(std::uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Decodes one sequence at in[*pos]. Returns the code point and advances past
// it, or returns -1 and advances past the maximal invalid subsequence.
std::int32_t DecodeUtf8(std::string_view in, std::size_t* pos) {
  const auto byte = [&in](std::size_t i) {
    return static_cast<std::uint8_t>(in[i]);
  };
  // The caller must ensure *pos is inside the input. Stepping past the lead before any check means
  // even a failure consumes a byte, so the caller's loop ends.
  const std::uint8_t lead = byte(*pos);
  ++*pos;
  if (lead < 0x80) return lead;
  int length;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  std::uint32_t code_point;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // no overlong forms
    if (lead == 0xF4) second_high = 0x8F;  // nothing past U+10FFFF
  } else {
    return -1;  // a continuation byte, C0, C1 or F5..FF
  }
  for (int i = 1; i < length; ++i) {
    if (*pos >= in.size()) return -1;
    const std::uint8_t next = byte(*pos);
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    // The offending byte is not consumed, since it may start the next sequence: E2 82 41 decodes
    // leniently to U+FFFD and then "A".
    if (next < low || next > high) return -1;
    code_point = (code_point << 6) | (next & 0x3F);
    ++*pos;
  }
  return static_cast<std::int32_t>(code_point);
}

}  // namespace

bool AppendUtf8AsUtf16(std::string_view in, bool strict, std::u16string* out) {
  // Enough for the whole result, as no sequence yields more UTF-16 units than it has bytes.
  out->reserve(out->size() + in.size());
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::int32_t code_point = DecodeUtf8(in, &pos);
    if (code_point >= 0) {
      AppendCodePointAsUtf16(static_cast<std::uint32_t>(code_point), out);
    } else if (strict) {
      return false;
    } else {
      out->push_back(kReplacement);
    }
  }
  return true;
}

bool AppendUtf16AsUtf8(std::u16string_view in, bool strict, std::string* out) {
  // Only a lower bound here: one unit can need three bytes, so the string may still grow.
  out->reserve(out->size() + in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::uint32_t unit = in[i];
    std::uint32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A low surrogate that comes first, or a high one at the end of the input, counts as
      // unpaired; the length test must precede the read of in[i + 1].
      const bool paired = unit <= 0xDBFF && i + 1 < in.size() &&
                          in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF;
      if (paired) {
        code_point = 0x10000 + ((unit - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        ++i;
      } else if (strict) {
        return false;
      } else {
        // Only this unit is replaced; the following one is examined on its own.
        code_point = kReplacement;
      }
    }
    AppendCodePointAsUtf8(code_point, out);
  }
  return true;
}

}  // namespace utf_internal

std::optional<std::u16string> Utf8ToWide(std::string_view utf8) {
  std::u16string wide;
  if (!utf_internal::AppendUtf8AsUtf16(utf8, /*strict=*/true, &wide)) {
    return std::nullopt;
  }
  return wide;
}

std::optional<std::string> WideToUtf8(std::u16string_view wide) {
  std::string utf8;
  if (!utf_internal::AppendUtf16AsUtf8(wide, /*strict=*/true, &utf8)) {
    return std::nullopt;
  }
  return utf8;
}

}  // namespace kest::win32
