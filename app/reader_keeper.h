#pragma once

#include <exception>
#include <functional>
#include <set>
#include <string>

#include "app/com_ports.h"
#include "app/keeper.h"

namespace mervane {

class TSerialPort;
enum class TReaderStop;
enum class TReaderState;

// Keeps the card reader open on the port the settings name: opens it, tries
// again every 2 s when it is missing or goes away, follows the same device
// (comport.id) to another port name, and says what state it is in. The port
// itself stays the window's (SerialPort1); the keeper only drives it.
// Main thread only.
class TReaderKeeper {
 public:
  // The value of a setting that applies (the administrator's, else the user's).
  using TSettingGetter = std::function<std::string(const char* name)>;

  TReaderKeeper(TSerialPort& port, TKeeper::TClock clock, TSettingGetter setting);
  TReaderKeeper(const TReaderKeeper&) = delete;
  TReaderKeeper& operator=(const TReaderKeeper&) = delete;

  // A notice for the user (the tray), one sentence.
  std::function<void(const std::string& text)> OnNotice;
  // An error for the error view: the data handler failed and reading stopped.
  std::function<void(const std::string& error)> OnError;
  // The reader was found under another name: store it as comport.device.
  // May raise; the new name then applies for this run only.
  std::function<void(const std::string& device)> OnFollowed;
  // After every change of State().
  std::function<void()> OnStateChanged;

  // At start: the line settings from the settings, and the device opened
  // when one is set. Raises the open error (the caller tells the user); the
  // reader is kept from then on.
  void Start();
  // After the settings changed: the old device is let go and not waited for,
  // the device and line settings are taken anew and opened. Raises as Start.
  void Reopen();
  // For good (the program ends): no more tries.
  void Stop();
  // Stop, and the port closed.
  void Close();

  // A device has arrived: a reader that waits for its device tries at once.
  void DeviceArrived();
  // The port's events.
  void ReaderStopped(TReaderStop why, const std::string& error);
  void LineDropped();
  void ReaderNotEnded();

  bool Retrying() const { return FKeeper.Retrying(); }
  // "подключён" while open (followed by the port and its device where the
  // system describes it), "нет устройства, жду подключения" while waiting for
  // a missing device, "порт не выбран" when no device is set, otherwise the
  // last error.
  std::string StateText() const;
  // The same state as one word of the server's status answer.
  TReaderState State() const;

 private:
  void Open();
  // Keeps the failure for the state: the error, the system's reason and
  // what the user can do about it; answers whether it may heal by itself.
  TKeeper::TFailure RememberOpenFailure(std::exception_ptr error);
  // The configured device is missing: opens the port that holds the same
  // device under another name and tells the user once. True when it did.
  bool Follow();
  void Retry();
  void TellFailed(const std::string& error);
  void TellBack();
  void LogOpened();
  void Notice(const std::string& text);
  void StateChanged();

  TSerialPort& FPort;
  TSettingGetter FSetting;
  TKeeper FKeeper;
  bool FClosed = false;
  bool FMissing = false;  // the last failure was a device that is not there
  std::string FError;
  TComPortInfo FOpened;                   // the device last opened, as the port list describes it
  std::set<std::string> FToldLookAlikes;  // devices like the reader already named once
};

}  // namespace mervane
