/*
 * Describes the settings as rows of data, so that code elsewhere can find, default and edit a
 * setting without naming its field. The rows cover the program and the first reader; the full list
 * is derived from them once by copying the reader rows for each further slot under new names.
 * Member pointers in a row lead to the text inside a values object, and the reader functions keep
 * that object's readers in slot order.
 */
#include "app/settings_table.h"

#include <deque>
#include <utility>

#include "app/app_texts.h"
#include "serial/serial_settings.h"

namespace mervane {

using V = TSettingsValues;
using R = TReaderValues;
using enum TSettingShown;

// Each row sets either Field or ReaderField and leaves the other null; FieldOf relies on this.
const std::array<TSettingInfo, 14> SettingsTable = {{
    {SettingName::WebSocketIP, "127.0.0.1", &V::WebSocketIP, Text, {}, WebSocketIPLabel},
    {SettingName::WebSocketPort, "8072", &V::WebSocketPort, Text, {}, WebSocketPortLabel},
    {SettingName::Device, "", nullptr, Devices, {}, DeviceLabel, &R::Device},
    {SettingName::BaudRate, "9600", nullptr, Choices, BaudRateTexts, BaudRateLabel, &R::BaudRate},
    {SettingName::DataBits, "8", nullptr, Choices, DataBitsTexts, DataBitsLabel, &R::DataBits},
    {SettingName::StopBits, "1", nullptr, Choices, StopBitsTexts, StopBitsLabel, &R::StopBits},
    {SettingName::Parity, "None", nullptr, Choices, ParityTexts, ParityLabel, &R::Parity},
    {SettingName::FlowControl, "None", nullptr, Choices, FlowControlTexts, FlowControlLabel,
     &R::FlowControl},
    // Blank-separated origins whose pages may connect; "*": any page; a page
    // of another origin is asked about.
    {SettingName::WebSocketOrigins, "", &V::WebSocketOrigins, Text, {}, OriginsLabel},
    // Origins the user refused: refused without asking.
    {SettingName::WebSocketDeniedOrigins,
     "",
     &V::WebSocketDeniedOrigins,
     Text,
     {},
     DeniedOriginsLabel},
    // "0" lets programs of other accounts connect; "1" does not.
    {SettingName::WebSocketSameUser, "1", &V::WebSocketSameUser, Check, {}, SameUserCaption},
    {SettingName::Kind, ReaderKind::Text, nullptr, Choices, ReaderKindTexts, KindLabel, &R::Kind, 0,
     ReaderKindCaptions},
    // Empty: the reader is named by its device.
    {SettingName::Name, "", nullptr, Text, {}, ReaderNameLabel, &R::Name},
    // "1": a text reader's Mifare line gives its code, as an Em-Marine line does.
    {SettingName::Mifare, "0", nullptr, Check, {}, MifareCaption, &R::Mifare},
}};

const std::vector<TSettingInfo>& AllSettings() {
  // The names of readers 2 and later live here, for the whole run.
  static std::deque<std::string> names;
  // Built on the first call and not changed afterwards, so pointers into it, such as those
  // FindSetting returns, stay valid.
  static const std::vector<TSettingInfo> all = [] {
    std::vector<TSettingInfo> settings(SettingsTable.begin(), SettingsTable.end());
    for (std::size_t slot = 1; slot < MaxReaders; ++slot)
      for (const TSettingInfo& first : SettingsTable) {
        if (!first.ReaderField) continue;
        // The copy keeps the default, choices and member pointer; only the name and reader differ.
        // For slot 1, "comport.baudrate" loses everything up to its dot and becomes
        // "reader2.baudrate".
        TSettingInfo setting = first;
        const std::string name = first.Name;
        names.push_back(SlotSettingName(slot, name.substr(name.find('.') + 1)));
        // The row holds a bare pointer into names. A deque's push_back does not move the strings
        // already there, whereas a growing vector would and could leave earlier pointers dangling.
        setting.Name = names.back().c_str();
        setting.Reader = slot;
        settings.push_back(setting);
      }
    return settings;
  }();
  return all;
}

// Letter case counts here, unlike in TSettingsList's lookup.
const TSettingInfo* FindSetting(const std::string& name) {
  for (const TSettingInfo& setting : AllSettings())
    if (name == setting.Name) return &setting;
  return nullptr;
}

std::string SlotSettingName(std::size_t slot, const std::string& key) {
  return ReaderSettingName(static_cast<int>(slot) + 1, key);
}

std::string* FieldOf(TSettingsValues& values, const TSettingInfo& setting) {
  // ReaderField is tested first because Field is null in a reader's row and must not be applied.
  if (!setting.ReaderField) return &(values.*setting.Field);
  TReaderValues* reader = values.Reader(setting.Reader);
  return reader ? &(reader->*setting.ReaderField) : nullptr;
}

const std::string* FieldOf(const TSettingsValues& values, const TSettingInfo& setting) {
  if (!setting.ReaderField) return &(values.*setting.Field);
  const TReaderValues* reader = values.Reader(setting.Reader);
  return reader ? &(reader->*setting.ReaderField) : nullptr;
}

TReaderValues& AddReader(TSettingsValues& values, std::size_t slot) {
  if (TReaderValues* listed = values.Reader(slot)) return *listed;
  // Stops at the first reader with a higher slot: adding slot 1 to slots 0 and 2 inserts between
  // them.
  auto at = values.Readers.begin();
  while (at != values.Readers.end() && at->Slot < slot) ++at;
  // Inserting may move the other readers, so references to them taken earlier must not be used
  // afterwards.
  TReaderValues& reader = *values.Readers.insert(at, TReaderValues());
  reader.Slot = slot;
  // The first reader's rows serve every slot, since the member pointers are the same for all
  // readers.
  for (const TSettingInfo& setting : SettingsTable)
    if (setting.ReaderField) reader.*setting.ReaderField = setting.Default;
  return reader;
}

std::size_t FreeReaderSlot(const TSettingsValues& values) {
  // With slots 0 and 2 taken this stops at 1, so a gap is filled before a higher slot is used.
  std::size_t slot = 0;
  while (slot < MaxReaders && values.Reader(slot)) ++slot;
  return slot;
}

int AddNextReader(std::vector<TReaderValues>& readers) {
  // The readers are moved into a temporary values object because the slot functions work on one,
  // then moved back even when no slot was free.
  TSettingsValues listed;
  listed.Readers = std::move(readers);
  const std::size_t slot = FreeReaderSlot(listed);
  if (slot < MaxReaders) AddReader(listed, slot);
  readers = std::move(listed.Readers);
  for (std::size_t i = 0; i < readers.size(); ++i)
    if (slot < MaxReaders && readers[i].Slot == slot) return static_cast<int>(i);
  return -1;
}

const char* ChoiceCaption(const TSettingInfo& setting, std::size_t index) {
  // A setting without captions shows the choice itself; index must lie within Choices, as it is
  // not checked against them.
  return index < setting.Captions.size() ? setting.Captions[index] : setting.Choices[index];
}

}  // namespace mervane
