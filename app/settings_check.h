#pragma once

#include <cstddef>
#include <string>

#include "app/app_texts.h"
#include "app/settings_table.h"

namespace mervane {

// Why value cannot be used for setting, in the user's words ("не номер
// порта"); empty when it can. Line-setting texts match their table without
// regard to letter case, as the conversions read them.
std::string SettingValueProblem(const TSettingInfo& setting, const std::string& value);

// What is named once at start for a stored value that cannot be used:
// "websocket.port: «80x72» — не номер порта, используется 8072".
std::string StoredValueProblemText(const TSettingInfo& setting, const std::string& value,
                                   const std::string& problem);

// An address that listens on every interface, which only an explicit choice
// may give: "0.0.0.0" or "::".
bool IsAllInterfaces(const std::string& ip);

// The first field of values that cannot be stored, named as the window names
// it ("Порт вебсокета: «80x72» — не номер порта"), or empty. The
// administrator's settings are not the user's to mend and are skipped, and so
// is a drop-down list with nothing picked. Two readers on one serial port are
// refused at the second one's device.
struct TSettingsValues;
std::string SettingsValuesProblem(const TSettingsValues& values,
                                  const TSettingInfo** field = nullptr);

}  // namespace mervane
