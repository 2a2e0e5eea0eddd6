/*
 * Checks the printed forms derived from a card, which differ in how many bits they need. IdForms
 * starts from a five-byte id, CodeForms from a "077,30211" text and UidForms from a Mifare UID;
 * each fills the TCardForms members its source has bits for and leaves the others empty. HexBytes
 * supplies the UID bytes for these tests and is checked last.
 */
#include "app/card_forms.h"

#include <gtest/gtest.h>

namespace mervane {
namespace {

using TOptText = std::optional<std::string>;

// For well-formed literals only: value() throws on text that HexBytes refuses.
std::vector<std::uint8_t> Bytes(const char* hex) {
  return HexBytes(hex).value();
}

// For 0A004D7603, DEZ10 is the last four bytes, 0x004D7603 = 5076483, and DEZ8 the last three. W26
// splits those three into 0x4D = 77 and 0x7603 = 30211.
TEST(CardForms, A125kHzIdInEveryForm) {
  struct Case {
    TCardId id;
    const char* hex10;
    const char* dez10;
    const char* dez8;
    const char* w26;
  } cases[] = {
      // The card a door controller, a desk reader and its print show alike.
      {{0x0A, 0x00, 0x4D, 0x76, 0x03}, "0A004D7603", "0005076483", "05076483", "077,30211"},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, "0000000000", "0000000000", "00000000", "000,00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFFFF", "4294967295", "16777215", "255,65535"},
      // The version byte counts in HEX10 only; the fourth-last byte in DEZ10.
      {{0x12, 0x34, 0x00, 0x00, 0x01}, "1234000001", "0872415233", "00000001", "000,00001"},
  };
  for (const Case& c : cases) {
    TCardForms forms = IdForms(c.id);
    EXPECT_EQ(forms.Hex10, TOptText(c.hex10)) << c.hex10;
    EXPECT_EQ(forms.Dez10, TOptText(c.dez10)) << c.hex10;
    EXPECT_EQ(forms.Dez8, TOptText(c.dez8)) << c.hex10;
    EXPECT_EQ(forms.W26, TOptText(c.w26)) << c.hex10;
    EXPECT_FALSE(forms.Uid) << c.hex10;
  }
}

// DEZ8 joins the two halves again: 77 * 65536 + 30211 = 5076483. A first part above 255 keeps its
// W26 text but has no DEZ8.
TEST(CardForms, AW26CodeGivesOnlyWhatItsBitsHold) {
  struct Case {
    const char* code;
    TOptText w26;
    TOptText dez8;
  } cases[] = {
      {"077,30211", "077,30211", "05076483"},    {"126,58404", "126,58404", "08315940"},
      {"000,00000", "000,00000", "00000000"},    {"255,65535", "255,65535", "16777215"},
      {"256,00000", "256,00000", std::nullopt},  // past 8 bits: no number of 24 bits
      {"999,99999", "999,99999", std::nullopt},  {"12,345678", std::nullopt, std::nullopt},
      {"123,4567a", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    TCardForms forms = CodeForms(c.code);
    EXPECT_EQ(forms.W26, c.w26) << c.code;
    EXPECT_EQ(forms.Dez8, c.dez8) << c.code;
    // 24 bits never give the 32 or 40 a HEX10 or DEZ10 needs.
    EXPECT_FALSE(forms.Hex10 || forms.Dez10) << c.code;
  }
}

// The code comes from the first three UID bytes in reverse order: BC D1 42 is read as 0x42D1BC,
// giving 66 and 0xD1BC = 53692. Fewer than three bytes give no code. The reversed forms turn the
// whole UID round.
TEST(CardForms, MifareUidsOfFourAndSevenBytes) {
  struct Case {
    const char* uid;
    TOptText code, uidReversed, uidDecimal, uidReversedDecimal, dez8;
  } cases[] = {
      {"BCD14264", "066,53692", "6442D1BC", "3167830628", "1682100668", "04379068"},
      {"04A224B2C12380", "036,41476", "8023C1B224A204", "1304178408366976", "36068111843369476",
       "02400772"},
      {"000000", "000,00000", "000000", "0", "0", "00000000"},
      {"FFFFFFFFFFFFFF", "255,65535", "FFFFFFFFFFFFFF", "72057594037927935", "72057594037927935",
       "16777215"},
      // Ten bytes: past 64 bits, still exact.
      {"FFFFFFFFFFFFFFFFFFFF", "255,65535", "FFFFFFFFFFFFFFFFFFFF", "1208925819614629174706175",
       "1208925819614629174706175", "16777215"},
      // Too short for a code: the UID forms only.
      {"BCD1", std::nullopt, "D1BC", "48337", "53692", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> uid = Bytes(c.uid);
    EXPECT_EQ(UidCode(uid), c.code) << c.uid;
    TCardForms forms = UidForms(uid);
    EXPECT_EQ(forms.Uid, TOptText(c.uid)) << c.uid;
    EXPECT_EQ(forms.UidReversed, c.uidReversed) << c.uid;
    EXPECT_EQ(forms.UidDecimal, c.uidDecimal) << c.uid;
    EXPECT_EQ(forms.UidReversedDecimal, c.uidReversedDecimal) << c.uid;
    EXPECT_EQ(forms.W26, c.code) << c.uid;
    EXPECT_EQ(forms.Dez8, c.dez8) << c.uid;
    EXPECT_FALSE(forms.Hex10 || forms.Dez10) << c.uid;
  }
  EXPECT_EQ(UidCode({}), std::nullopt);
}

// An empty text is a valid run of no bytes, distinct from the nullopt given for an odd length or a
// character that is no hex digit.
TEST(CardForms, HexBytesTakesEvenRunsOfHexDigitsOnly) {
  EXPECT_EQ(HexBytes("0a4D"), (std::vector<std::uint8_t>{0x0A, 0x4D}));
  EXPECT_EQ(HexBytes(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(HexBytes("ABC"), std::nullopt);
  EXPECT_EQ(HexBytes("0G"), std::nullopt);
  EXPECT_EQ(HexBytes("0 "), std::nullopt);
}

}  // namespace
}  // namespace mervane
