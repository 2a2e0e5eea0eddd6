#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/com_ports.h"
#include "app/effective_settings.h"
#include "app/views.h"

namespace mervane {

class TSerialPort;

// What the settings flow asks of the running program. Every hook runs on the
// main thread, inside TSettingsFlow::Run.
struct TSettingsFlowHooks {
  // The first reader's state; ReadersStateText, when given, gives every
  // reader's by its slot instead.
  std::function<std::string()> ReaderStateText;
  std::function<std::string(std::size_t slot)> ReadersStateText;
  // The PC/SC readers present by name, offered for a PC/SC reader; none
  // when not given.
  std::function<std::vector<std::string>()> PcscReaders;
  std::function<std::string()> ServerStateText;
  // The program was ended (while the window was open, or from an error).
  std::function<bool()> Closed;
  // Shows an error through the error view (the user may end the program there).
  std::function<void(std::exception_ptr)> ReportException;
  // The origin lists and the same-user rule were stored: they apply at once.
  std::function<void()> AdmissionChanged;
  // The address chosen for the server, which applies at the next start
  // unless the server cannot listen where it is.
  std::function<void(const std::string& ip, const std::string& port)> ServerAddressChosen;
  // The slots of the readers whose settings were changed, added or removed
  // (their settings are stored by then), before ReaderChosen.
  std::function<void(const std::vector<std::size_t>& slots)> ReadersChanged;
  // The reader's device and line settings chosen: the port is reopened with
  // them. Called on every OK, changed or not.
  std::function<void(const TSettingsValues& chosen)> ReaderChosen;
};

// The slots of the readers that differ between shown and chosen in a
// setting, or that are in one of them only.
std::vector<std::size_t> ChangedReaders(const TSettingsValues& shown,
                                        const TSettingsValues& chosen);

// The tray's "Настройки" command: shows the settings window with the values
// that apply, and on OK stores what the user chose (never the administrator's
// values), sets start at log-on and hands the new values to the server and
// the reader.
class TSettingsFlow {
 public:
  TSettingsFlow(ISettingsView& view, TEffectiveSettings& settings, TSerialPort& port,
                TSettingsFlowHooks hooks)
      : FView(view), FSettings(settings), FPort(port), FHooks(std::move(hooks)) {}

  // Errors of the reader's reopening leave it, as they leave the command.
  void Run();

 private:
  // ports: the ports listed, as the window offers them.
  TSettingsValues ValuesToShow(std::vector<TComPortInfo>& ports) const;

  ISettingsView& FView;
  TEffectiveSettings& FSettings;
  TSerialPort& FPort;
  TSettingsFlowHooks FHooks;
};

}  // namespace mervane
