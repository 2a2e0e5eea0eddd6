#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "app/views.h"

namespace mervane {

// The names the settings are stored under. Peers and stored files know them:
// never rename one. The first reader's settings are comport.*; reader n
// (2 to MaxReaders) has the same settings under reader<n>.* (ReaderSettingName).
namespace SettingName {
inline constexpr const char* WebSocketIP = "websocket.ip";
inline constexpr const char* WebSocketPort = "websocket.port";
inline constexpr const char* Device = "comport.device";
inline constexpr const char* BaudRate = "comport.baudrate";
inline constexpr const char* DataBits = "comport.databits";
inline constexpr const char* StopBits = "comport.stopbits";
inline constexpr const char* Parity = "comport.parity";
inline constexpr const char* FlowControl = "comport.flowcontrol";
inline constexpr const char* WebSocketOrigins = "websocket.origins";
inline constexpr const char* WebSocketDeniedOrigins = "websocket.origins.denied";
inline constexpr const char* WebSocketSameUser = "websocket.sameuser";
// Who the chosen port's device is (ComPortIdentity), stored when the settings
// are saved so that the reader is found again under another port name. Not
// offered in the settings window.
inline constexpr const char* ReaderId = "comport.id";
inline constexpr const char* Kind = "comport.kind";
inline constexpr const char* Name = "comport.name";
inline constexpr const char* Mifare = "comport.mifare";
}  // namespace SettingName

// How the settings window offers a setting.
enum class TSettingShown {
  Text,     // typed freely
  Devices,  // chosen from the devices present
  Choices,  // chosen from a fixed list
  Check,    // on ("1") or off ("0")
};

struct TSettingInfo {
  const char* Name;
  const char* Default;                  // what a first start stores, and what a missing value means
  std::string TSettingsValues::*Field;  // where the settings window holds it; null for a reader's
  TSettingShown Shown;
  std::span<const char* const> Choices;  // the list of TSettingShown::Choices
  const char* Label;                     // the field's name in the settings window
  // A reader's setting: where its TReaderValues holds it, and which reader.
  std::string TReaderValues::*ReaderField = nullptr;
  std::size_t Reader = 0;
  // What the list shows for each of Choices; empty: the choices themselves.
  std::span<const char* const> Captions = {};
};

// The program's settings and the first reader's, in the order a first start
// stores them; a new setting joins by one line here.
extern const std::array<TSettingInfo, 14> SettingsTable;

// Every setting: SettingsTable, then the settings of readers 2 to MaxReaders
// (reader<n>.device ... in the order of the first reader's rows).
const std::vector<TSettingInfo>& AllSettings();

// The entry of the setting named exactly so, or null.
const TSettingInfo* FindSetting(const std::string& name);

// The name of a reader's setting by the settings window's slot: slot 0 is
// reader 1 ("comport.<key>"), slot n is "reader<n+1>.<key>" (ReaderSettingName).
std::string SlotSettingName(std::size_t slot, const std::string& key);

// Where values hold setting; null for a reader that values do not list.
std::string* FieldOf(TSettingsValues& values, const TSettingInfo& setting);
const std::string* FieldOf(const TSettingsValues& values, const TSettingInfo& setting);

// Adds the reader of slot to values with every setting at its default, in
// the order of the slots; the one there already when it is listed.
TReaderValues& AddReader(TSettingsValues& values, std::size_t slot);
// The first free slot of values, or MaxReaders when all are taken.
std::size_t FreeReaderSlot(const TSettingsValues& values);
// A window's "Добавить": the reader of the first free slot joins readers
// (kept in the order of their slots) with its defaults. Answers its index in
// readers, or -1 when all MaxReaders are listed.
int AddNextReader(std::vector<TReaderValues>& readers);

// The text shown for a choice of setting ("Текстовые строки" for "text").
const char* ChoiceCaption(const TSettingInfo& setting, std::size_t index);

}  // namespace mervane
