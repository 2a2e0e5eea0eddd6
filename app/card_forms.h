#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mervane {

// The forms one card's number is printed in by door controllers, desk
// readers and the card itself. Pure conversions; a form needs a certain
// number of the card's bits, and a form for which the reader sent too few is
// absent, never invented (a W26 code holds 24 bits, so it gives DEZ8 but
// never HEX10 or DEZ10).

// A 125 kHz card's ID as a framed reader sends it: five bytes, the first the
// version or customer byte.
using TCardId = std::array<std::uint8_t, 5>;

struct TCardForms {
  std::optional<std::string> Hex10;  // the 40-bit ID, ten upper-case hex digits
  std::optional<std::string> Dez10;  // its last 32 bits, ten decimal digits
  std::optional<std::string> Dez8;   // its last 24 bits, eight decimal digits
  std::optional<std::string> W26;    // its last 24 bits as NNN,NNNNN (8 + 16 bits)
  // A Mifare UID: as sent (hex), its bytes reversed (hex), and each of the two
  // read as one number, in decimal (as text: a 7-byte UID is past what a
  // JavaScript number holds exactly).
  std::optional<std::string> Uid;
  std::optional<std::string> UidReversed;
  std::optional<std::string> UidDecimal;
  std::optional<std::string> UidReversedDecimal;
};

// NNN,NNNNN: the facility byte and the 16-bit number of a W26 code.
std::string W26Code(std::uint32_t last24Bits);

// The forms of a 40-bit ID: every one.
TCardForms IdForms(const TCardId& id);

// A code NNN,NNNNN as read (an Em-Marine line): the code itself and, when it
// fits 8 + 16 bits, DEZ8. Nothing for a text that is no such code.
TCardForms CodeForms(const std::string& code);

// The NNN,NNNNN code of a Mifare or PC/SC UID: its first three bytes in
// reverse order (BC D1 42 64 gives 42 D1 BC: 066,53692). Nullopt for a UID
// shorter than 3 bytes.
std::optional<std::string> UidCode(std::span<const std::uint8_t> uid);

// The forms of a UID: the UID forms and, from UidCode, W26 and DEZ8.
TCardForms UidForms(std::span<const std::uint8_t> uid);

// The bytes of an even number of hex digits (either case); nullopt otherwise.
std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view hex);

// Upper-case hex digits of bytes, two per byte.
std::string HexText(std::span<const std::uint8_t> bytes);

// The bytes read as one unsigned big-endian number, in decimal; any length.
std::string DecimalText(std::span<const std::uint8_t> bytes);

}  // namespace mervane
