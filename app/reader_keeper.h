#pragma once

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/com_ports.h"
#include "app/keeper.h"
#include "app/pcsc_reader_keeper.h"
#include "app/reader_setting.h"

namespace mervane {

class TSerialPort;
enum class TFrameDrop;
enum class TReaderStop;
enum class TReaderState;

// Keeps one card reader open on the port its settings name: takes its line
// settings and kind, opens it, tries again every 2 s when it is missing or
// goes away, follows the same device (its id setting) to another port name,
// counts what a framed reader sent that was no frame, and says what state it
// is in. Reader 1 reads comport.*, reader N reader<N>.* (ReaderSettingName).
// The port itself stays its owner's (SerialPort1 for reader 1); the keeper
// only drives it. A reader of the PC/SC kind leaves the port closed: a
// TPcscReaderKeeper of its own watches the PC/SC reader its device names.
// Main thread only.
class TReaderKeeper {
 public:
  // The value of a setting that applies (the administrator's, else the user's).
  using TSettingGetter = mervane::TSettingGetter;

  TReaderKeeper(TSerialPort& port, TKeeper::TClock clock, TSettingGetter setting, int number = 1,
                TPcscReader::TApiFactory pcscApi = TPcscReader::DefaultApi);
  TReaderKeeper(const TReaderKeeper&) = delete;
  TReaderKeeper& operator=(const TReaderKeeper&) = delete;

  // A notice for the user (the tray), one sentence.
  std::function<void(const std::string& text)> OnNotice;
  // An error for the error view: the data handler failed and reading stopped.
  std::function<void(const std::string& error)> OnError;
  // The reader was found under another name: store it as the setting named
  // (its device setting). May raise; the new name then applies for this run
  // only.
  std::function<void(const std::string& setting, const std::string& device)> OnFollowed;
  // After every change of State().
  std::function<void()> OnStateChanged;
  // A PC/SC reader read a card (one whose UID gives a code).
  std::function<void(const TPcscCard& card)> OnCard;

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
  void FrameDropped(TFrameDrop why, const std::string& bytes);
  void ReaderNotEnded();

  int Number() const { return FNumber; }
  // As taken at the last Start or Reopen.
  TReaderKind Kind() const { return FKind; }
  // The name the administrator or user gave; empty: the device stands for it.
  const std::string& Name() const { return FName; }
  // Whether a text reader's Mifare lines give their code.
  bool Mifare() const { return FMifare; }
  std::string Device() const;
  // The name, else the device: how the reader is named to people.
  std::string Label() const;
  // Whether its settings now differ from those it was last started with.
  bool SettingsChanged() const;

  bool Retrying() const { return FKeeper.Retrying(); }
  // Of the PC/SC kind: the keeper that watches, null when none runs.
  const TPcscReaderKeeper* Pcsc() const { return FPcsc.get(); }
  // "подключён" while open (followed by the port and its device where the
  // system describes it), "нет устройства, жду подключения" while waiting for
  // a missing device, "порт не выбран" when no device is set, otherwise the
  // last error.
  // A framed reader that dropped pieces adds how many.
  std::string StateText() const;
  // The same state as one word of the server's status answer.
  TReaderState State() const;

 private:
  std::string Setting(std::string_view key) const;
  // The settings that make the reader what it is, as one text to compare.
  std::string SettingsText() const;
  // Takes the device, kind and line settings from the settings, once.
  void Configure();
  // Configure, then the PC/SC watching or the port opened; a reader with no
  // device is only logged unless unsetFails (chosen so in the settings: the
  // open's error is raised, as for any device that cannot be opened).
  void Apply(bool unsetFails);
  // Raises the open error when it fails; the reader is kept from then on.
  void Open();
  // One attempt: opens the port, else follows the device, else hands the
  // failure to the keeper (told: the caller tells the user).
  bool TryOpen(bool told);
  // Keeps the failure for the state: the error, the system's reason and
  // what the user can do about it; answers whether it may heal by itself.
  TKeeper::TFailure RememberOpenFailure(std::exception_ptr error);
  // The configured device is missing: opens the port that holds the same
  // device under another name and tells the user once. True when it did.
  bool Follow();
  void Retry();
  // The PC/SC watching started anew on the device, or let go for a serial kind.
  void StartPcsc();
  void StopPcsc();
  void TellFailed(const std::string& error);
  void TellBack();
  void LogOpened();
  void Notice(const std::string& text);
  void StateChanged();

  TSerialPort& FPort;
  TSettingGetter FSetting;
  const int FNumber;
  TReaderKind FKind = TReaderKind::Text;
  std::string FName;
  bool FMifare = false;
  std::string FApplied;  // its settings as last started with
  // Pieces a framed reader sent that were no frame, by TFrameDrop.
  std::array<std::size_t, 4> FDropped{};
  TKeeper::TClock FClock;
  TPcscReader::TApiFactory FPcscApi;
  std::unique_ptr<TPcscReaderKeeper> FPcsc;  // while the kind is PC/SC
  TKeeper FKeeper;
  bool FClosed = false;
  bool FMissing = false;  // the last failure was a device that is not there
  std::string FError;
  TComPortInfo FOpened;                   // the device last opened, as the port list describes it
  std::set<std::string> FToldLookAlikes;  // devices like the reader already named once
};

}  // namespace mervane
