#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace mervane {

// Readers and their settings. Reader 1 is the one the program has always
// had, under comport.*; readers 2..8 are set under reader2.* ... reader8.*,
// each with the same keys. The names are fixed: stored files, the
// administrator's values and the ADMX template know them.
inline constexpr int MaxReaders = 8;

namespace ReaderKey {
inline constexpr const char* Device = "device";
inline constexpr const char* BaudRate = "baudrate";
inline constexpr const char* DataBits = "databits";
inline constexpr const char* StopBits = "stopbits";
inline constexpr const char* Parity = "parity";
inline constexpr const char* FlowControl = "flowcontrol";
inline constexpr const char* Id = "id";
inline constexpr const char* Kind = "kind";
inline constexpr const char* Name = "name";
inline constexpr const char* Mifare = "mifare";
}  // namespace ReaderKey

// "comport.<key>" for reader 1, "reader<number>.<key>" for the others.
std::string ReaderSettingName(int number, std::string_view key);

// What a reader sends.
enum class TReaderKind {
  Text,    // lines ended by CR LF (the default)
  Framed,  // 0x02, ten hex digits of the ID, two of its checksum, 0x03
  Pcsc,    // a contactless reader through PC/SC; device is the PC/SC reader's name
};

// Each kind as stored in comport.kind / reader<n>.kind, in TReaderKind's order.
inline constexpr std::array<const char*, 3> ReaderKindTexts = {"text", "framed", "pcsc"};
namespace ReaderKind {
inline constexpr const char* Text = ReaderKindTexts[0];
inline constexpr const char* Framed = ReaderKindTexts[1];
inline constexpr const char* Pcsc = ReaderKindTexts[2];
}  // namespace ReaderKind

// Its kind by the stored text; anything else (empty included) is text.
TReaderKind ReaderKindOf(const std::string& text);
// The stored text of kind (ReaderKindTexts).
const char* ReaderKindName(TReaderKind kind);

// The value of a setting that applies, by name.
using TSettingGetter = std::function<std::string(const char* name)>;

// Whether reader number is set: reader 1 always (its device may be empty);
// another when its device is set or it is a PC/SC reader (whose empty device
// means every PC/SC reader present).
bool ReaderIsSet(int number, const TSettingGetter& setting);
// The same rule on a further reader's values.
bool ReaderIsSet(const std::string& device, const std::string& kind);

}  // namespace mervane
