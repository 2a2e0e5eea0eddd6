/*
 * Decodes one punycode label into UTF-8. Plain ASCII characters are copied first; each number read
 * after them yields one further code point and the place to insert it, and Adapt retunes the digit
 * thresholds between numbers. Invalid or overflowing input ends with no value, and the text is
 * built only once the whole label has decoded.
 */
#include "websocket/punycode.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace mervane {

namespace {

// The parameters RFC 3492 gives for domain names.
constexpr std::uint32_t Base = 36, TMin = 1, TMax = 26, Skew = 38, Damp = 700;
constexpr std::uint32_t InitialBias = 72, InitialN = 128;
constexpr std::uint32_t MaxValue = std::numeric_limits<std::uint32_t>::max();
// A label holds at most 63 bytes; more code points than that is no label.
constexpr std::size_t MostCodePoints = 63;

// Turns the size of the last step into the next bias: for the first step of "55qx5d", 20716 / 700
// is 29, doubled to 58 for one point, and 36 * 58 / 96 gives 21.
std::uint32_t Adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / Damp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((Base - TMin) * TMax) / 2) {
    delta /= Base - TMin;
    k += Base;
  }
  return k + (Base - TMin + 1) * delta / (delta + Skew);
}

// Base-36 digit of c, or Base when c is none.
std::uint32_t Digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0') + 26;
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return Base;
}

// Expects a valid code point; 0x516C becomes E5 85 AC.
void AppendUtf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

}  // namespace

std::optional<std::string> PunycodeToUtf8(std::string_view encoded) {
  std::vector<std::uint32_t> points;
  // The basic code points come first, up to the last '-'.
  const std::size_t dash = encoded.rfind('-');
  std::size_t in = 0;
  if (dash != std::string_view::npos) {
    for (char c : encoded.substr(0, dash)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      points.push_back(static_cast<unsigned char>(c));
    }
    in = dash + 1;
  }
  std::uint32_t n = InitialN, i = 0, bias = InitialBias;
  while (in < encoded.size()) {
    const std::uint32_t oldI = i;
    std::uint32_t w = 1;
    // One number, lowest digit first, ends at the first digit below its threshold t. In "55qx5d"
    // the digits 31, 31 and 16 have weights 1, 35 and 1225, so i reaches 20716.
    for (std::uint32_t k = Base;; k += Base) {
      if (in >= encoded.size()) return std::nullopt;
      const std::uint32_t digit = Digit(encoded[in++]);
      if (digit >= Base) return std::nullopt;
      // Checked by division beforehand, as unsigned arithmetic would wrap silently.
      if (digit > (MaxValue - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = k <= bias ? TMin : k >= bias + TMax ? TMax : k - bias;
      if (digit < t) break;
      if (w > MaxValue / (Base - t)) return std::nullopt;
      w *= Base - t;
    }
    const auto count = static_cast<std::uint32_t>(points.size() + 1);
    // oldI is 0 only in the first round, since i is incremented after each insertion.
    bias = Adapt(i - oldI, count, oldI == 0);
    if (i / count > MaxValue - n) return std::nullopt;
    // i runs through all count insertion places for each code point: the quotient advances n, the
    // remainder is the place. 20716 / 1 gives n = 128 + 20716 = 0x516C at place 0.
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < 0x80) return std::nullopt;
    if (points.size() >= MostCodePoints) return std::nullopt;
    points.insert(points.begin() + i, n);
    ++i;
  }
  std::string text;
  for (std::uint32_t point : points) AppendUtf8(text, point);
  return text;
}

}  // namespace mervane
