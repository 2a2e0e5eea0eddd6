/*
 * Makes valid UTF-8 from bytes, either by decoding them as Windows-1252 or by keeping well-formed
 * UTF-8 sequences and replacing the rest. Neither way reports an error: U+FFFD stands where a byte
 * has no meaning.
 */
#include <cstdint>

#include "app/ansi_text.h"

namespace mervane {

namespace {

const char* const Replacement = "\xEF\xBF\xBD";

// Takes code points up to 0xFFFF, enough for the 16-bit table and single bytes: 0x20AC becomes E2
// 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// 0x80..0x9F of Windows-1252; 0 marks the bytes it leaves undefined.
constexpr std::uint16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string Windows1252ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b >= 0x80 && b < 0xA0) {
      std::uint16_t cp = Cp1252High[b - 0x80];
      if (cp == 0) {
        out += Replacement;
      } else {
        AppendUtf8(out, cp);
      }
    } else {
      // Outside 0x80..0x9F the byte equals its code point: 0xE9 becomes C3 A9.
      AppendUtf8(out, b);
    }
  }
  return out;
}

std::string SanitizeUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char b = p[i];
    // Stays 0 for bytes that cannot start a sequence: 0x80..0xC1 and 0xF5..0xFF.
    std::size_t len = 0;
    std::uint32_t min = 0, cp = 0;
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, min = 0x80, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, min = 0x800, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, min = 0x10000, cp = b & 0x07;
    }
    // Checked before the loop, so a sequence cut off by the end is not read past it.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (p[i + k] & 0x3F);
      }
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates and values past 0x10FFFF.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += Replacement;
      // Skips one byte only, so the next is judged afresh: E2 41 gives U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace mervane
