#include "app/settings_flow.h"

#include <vector>

#include "app/autorun.h"
#include "app/com_ports.h"
#include "app/log.h"
#include "app/settings_table.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"

namespace mervane {

TSettingsValues TSettingsFlow::ValuesToShow(std::vector<TComPortInfo>& ports) const {
  TSettingsValues values;
  values.Autorun = IsAutorun();
  FSettings.Show(values);
  values.ReaderState = FHooks.ReaderStateText();
  values.ServerState = FHooks.ServerStateText();
  ports = ListComPortInfos(values.Device);
  for (const TComPortInfo& port : ports) {
    values.Devices.push_back(port.Name);
    values.DeviceTexts.push_back(ComPortText(port));
  }
  // The stored device only when it is there to be chosen.
  std::string device = std::move(values.Device);
  values.Device.clear();
  for (const std::string& item : values.Devices)
    if (item == device) values.Device = device;
  // The line settings the port runs with, not the stored texts.
  values.BaudRate = BaudRateToStr(FPort.BaudRate());
  values.DataBits = DataBitsToStr(FPort.DataBits());
  values.StopBits = StopBitsToStr(FPort.StopBits());
  values.Parity = ParityToStr(FPort.Parity());
  values.FlowControl = FlowControlToStr(FPort.FlowControl());
  return values;
}

void TSettingsFlow::Run() {
  if (FView.Visible()) {
    FView.BringToFront();
    return;
  }
  std::vector<TComPortInfo> ports;
  TSettingsValues values = ValuesToShow(ports);
  const TSettingsValues shown = values;
  if (!FView.ShowModal(values)) return;
  if (FHooks.Closed()) return;  // the program was ended while the window was open

  // Who the chosen device is, as the list saw it: empty for a port without one.
  std::string identity;
  for (const TComPortInfo& port : ports)
    if (port.Name == values.Device) identity = ComPortIdentity(port);
  FSettings.SetUserValue(SettingName::ReaderId, identity);
  // What could not be stored still applies for this run; the user is told
  // that it will not come back at the next start.
  std::exception_ptr notSaved;
  try {
    FSettings.SaveUserEdits(shown, values);
  } catch (...) {
    notSaved = std::current_exception();
  }
  FHooks.AdmissionChanged();
  // As it applies: a value the window let through is checked again.
  FHooks.ServerAddressChosen(FSettings.Get(SettingName::WebSocketIP),
                             FSettings.Get(SettingName::WebSocketPort));
  std::exception_ptr autorunNotSet;
  try {
    SetAutorun(values.Autorun);
  } catch (...) {
    autorunNotSet = std::current_exception();
  }
  // What holds now, not what was asked for.
  const std::string chosen = FSettings.Text() + "; start at log-on " + (IsAutorun() ? "on" : "off");
  if (notSaved) {
    FHooks.ReportException(notSaved);
    if (FHooks.Closed()) return;  // the user ended the program from the error
    Log::Warning("Settings applied for this run only: " + chosen);
  } else {
    Log::Info("Settings saved: " + chosen);
  }
  if (autorunNotSet) {
    FHooks.ReportException(autorunNotSet);
    if (FHooks.Closed()) return;
  }
  FHooks.ReaderChosen(values);
}

}  // namespace mervane
