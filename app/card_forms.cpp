/*
 * Converts card numbers between raw bytes and their printed forms. An ID, a printed code or a UID
 * each has its own entry function, which fills only the forms its input can support and leaves the
 * rest unset. The forms made from 24 bits go through shared helpers, so IDs and UIDs print them
 * alike. Nothing here keeps state.
 */
#include "app/card_forms.h"

#include <algorithm>
#include <cstdio>

namespace mervane {

namespace {

// Zero-padded decimal of value in width digits.
std::string Padded(std::uint64_t value, int width) {
  // Room for the 20 digits of the largest 64-bit value and the terminator; width is a minimum, so
  // longer numbers are not cut to it.
  char text[24];
  std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(value));
  return text;
}

std::uint32_t BigEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  // Only the last four bytes survive in 32 bits, so callers pass spans of at most four.
  for (std::uint8_t byte : bytes) value = value << 8 | byte;
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AddLast24Bits(TCardForms& forms, std::uint32_t last24Bits) {
  forms.W26 = W26Code(last24Bits);
  forms.Dez8 = Padded(last24Bits, 8);
}

}  // namespace

std::string W26Code(std::uint32_t last24Bits) {
  // The masks drop anything above bit 23, so the parts never exceed 255 and 65535 and always fit 3
  // and 5 digits.
  return Padded(last24Bits >> 16 & 0xff, 3) + "," + Padded(last24Bits & 0xffff, 5);
}

// ID 01 02 03 04 05 gives HEX10 0102030405, DEZ10 0033752069 (bytes 02 to 05), W26 003,01029 and
// DEZ8 00197637 (bytes 03 to 05).
TCardForms IdForms(const TCardId& id) {
  TCardForms forms;
  forms.Hex10 = HexText(id);
  forms.Dez10 = Padded(BigEndian(std::span(id).subspan(1)), 10);
  AddLast24Bits(forms, BigEndian(std::span(id).subspan(2)));
  return forms;
}

TCardForms CodeForms(const std::string& code) {
  TCardForms forms;
  if (code.size() != 9 || code[3] != ',') return forms;
  std::uint32_t facility = 0;
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i == 3) continue;
    // W26 is set only after the loop, so a bad character returns with no form filled.
    if (code[i] < '0' || code[i] > '9') return forms;
    std::uint32_t& part = i < 3 ? facility : number;
    part = part * 10 + static_cast<std::uint32_t>(code[i] - '0');
  }
  forms.W26 = code;
  // A code past 8 + 16 bits (a reader that prints 999,99999) stands for no
  // 24 bits: it has no DEZ8.
  if (facility <= 0xff && number <= 0xffff) forms.Dez8 = Padded(facility << 16 | number, 8);
  return forms;
}

std::optional<std::string> UidCode(std::span<const std::uint8_t> uid) {
  if (uid.size() < 3) return std::nullopt;
  return W26Code(static_cast<std::uint32_t>(uid[2]) << 16 | uid[1] << 8 | uid[0]);
}

TCardForms UidForms(std::span<const std::uint8_t> uid) {
  TCardForms forms;
  // Without this exit an empty UID would get the decimal form "0", as if a card had been read.
  if (uid.empty()) return forms;
  std::vector<std::uint8_t> reversed(uid.rbegin(), uid.rend());
  forms.Uid = HexText(uid);
  forms.UidReversed = HexText(reversed);
  forms.UidDecimal = DecimalText(uid);
  forms.UidReversedDecimal = DecimalText(reversed);
  // The last three reversed bytes are the UID's first three, so W26 here equals what UidCode
  // returns.
  if (uid.size() >= 3) AddLast24Bits(forms, BigEndian(std::span(reversed).last(3)));
  return forms;
}

std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view hex) {
  // An empty text passes and gives an empty vector, not nullopt; separators between the digits are
  // refused.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigit(hex[i]);
    int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += Digits[byte >> 4];
    text += Digits[byte & 0xf];
  }
  return text;
}

// Each pass divides the whole number by 10 and yields its lowest digit: 01 00 (256) gives 6, then
// 5, then 2, reversed at the end. Leading zero bytes add no digits.
std::string DecimalText(std::span<const std::uint8_t> bytes) {
  // Long division by 10 over the bytes: UIDs of 10 bytes pass 64 bits.
  std::vector<std::uint8_t> number(bytes.begin(), bytes.end());
  std::string digits;
  while (std::any_of(number.begin(), number.end(), [](std::uint8_t b) { return b != 0; })) {
    unsigned remainder = 0;
    for (std::uint8_t& byte : number) {
      unsigned value = remainder << 8 | byte;
      // The remainder is at most 9, so value is at most 2559 and the quotient fits a byte.
      byte = static_cast<std::uint8_t>(value / 10);
      remainder = value % 10;
    }
    digits += static_cast<char>('0' + remainder);
  }
  // Reached by zero and by empty input, where the loop never runs.
  if (digits.empty()) return "0";
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace mervane
