#include "app/settings_flow.h"

#include <algorithm>
#include <vector>

#include "app/autorun.h"
#include "app/com_ports.h"
#include "app/log.h"
#include "app/settings_table.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"

namespace mervane {

namespace {

bool SameReader(const TReaderValues& a, const TReaderValues& b) {
  return a.Device == b.Device && a.BaudRate == b.BaudRate && a.DataBits == b.DataBits &&
         a.StopBits == b.StopBits && a.Parity == b.Parity && a.FlowControl == b.FlowControl &&
         a.Kind == b.Kind && a.Name == b.Name && a.Mifare == b.Mifare;
}

}  // namespace

std::vector<std::size_t> ChangedReaders(const TSettingsValues& shown,
                                        const TSettingsValues& chosen) {
  std::vector<std::size_t> changed;
  for (std::size_t slot = 0; slot < MaxReaders; ++slot) {
    const TReaderValues* before = shown.Reader(slot);
    const TReaderValues* after = chosen.Reader(slot);
    if (!before && !after) continue;
    if (!before || !after || !SameReader(*before, *after)) changed.push_back(slot);
  }
  return changed;
}

TSettingsValues TSettingsFlow::ValuesToShow(std::vector<TComPortInfo>& ports) const {
  TSettingsValues values;
  values.Autorun = IsAutorun();
  FSettings.Show(values);
  values.ServerState = FHooks.ServerStateText();
  ports = ListComPortInfos(values.Readers.front().Device);
  for (const TComPortInfo& port : ports) {
    values.Devices.push_back(port.Name);
    values.DeviceTexts.push_back(ComPortText(port));
  }
  if (FHooks.PcscReaders) values.PcscReaders = FHooks.PcscReaders();
  for (TReaderValues& reader : values.Readers) {
    reader.State = FHooks.ReadersStateText ? FHooks.ReadersStateText(reader.Slot)
                   : reader.Slot == 0      ? FHooks.ReaderStateText()
                                           : std::string();
    // A PC/SC reader's name stays as stored: it may be away just now.
    if (reader.Kind == ReaderKind::Pcsc) continue;
    // The stored device only when it is there to be chosen.
    if (std::find(values.Devices.begin(), values.Devices.end(), reader.Device) ==
        values.Devices.end())
      reader.Device.clear();
  }
  // The line settings the first reader's port runs with, not the stored texts.
  TReaderValues& first = values.Readers.front();
  first.BaudRate = BaudRateToStr(FPort.BaudRate());
  first.DataBits = DataBitsToStr(FPort.DataBits());
  first.StopBits = StopBitsToStr(FPort.StopBits());
  first.Parity = ParityToStr(FPort.Parity());
  first.FlowControl = FlowControlToStr(FPort.FlowControl());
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

  // Who each chosen device is, as the list saw it: empty for a port without
  // one, for a PC/SC reader and for a reader removed.
  for (std::size_t slot = 0; slot < MaxReaders; ++slot) {
    const TReaderValues* reader = values.Reader(slot);
    if (!reader && !shown.Reader(slot)) continue;
    std::string identity;
    for (const TComPortInfo& port : ports)
      if (reader && reader->Kind != ReaderKind::Pcsc && port.Name == reader->Device)
        identity = ComPortIdentity(port);
    FSettings.SetUserValue(SlotSettingName(slot, "id"), identity);
  }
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
  const std::vector<std::size_t> changed = ChangedReaders(shown, values);
  if (FHooks.ReadersChanged) FHooks.ReadersChanged(changed);
  FHooks.ReaderChosen(values);
}

}  // namespace mervane
