#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace mervane::test {

// A pcscd of the test's own, with Debian's virtual reader driver (vpcd) on
// ports of its own: started through socket activation on a socket in a
// temporary folder, so it never meets the machine's pcscd nor another test
// run. pcsc-lite's client reads the socket's name once per process, so one
// daemon serves the whole test program; it may be stopped and started again.
class TPcscdDaemon {
 public:
  // The virtual reader's two slots, as pcscd names them.
  static constexpr const char* Slot0 = "Virtual PCD 00 00";
  static constexpr const char* Slot1 = "Virtual PCD 00 01";

  // Whether pcscd and the vpcd driver are installed here.
  static bool Installed();
  // The process's daemon, made on first use (not started).
  static TPcscdDaemon& Get();

  // Starts it, and waits until the virtual reader is listed (or until it
  // answers, without the reader). False with the reason in why.
  bool Start(std::string& why, bool withReader = true);
  // Ends it (only the process this started) and waits for it.
  void Stop();
  bool Running() const { return FPid > 0; }
  // The TCP port of a virtual slot, where a card connects.
  int CardPort(int slot) const { return FPort + slot; }
  // Whether the daemon runs with the virtual reader.
  bool HasReader() const { return Running() && FWithReader; }

 private:
  TPcscdDaemon();
  ~TPcscdDaemon();
  void WriteConfig(bool withReader);

  std::filesystem::path FDir;
  int FPort = 0;
  pid_t FPid = -1;
  bool FWithReader = false;
};

}  // namespace mervane::test
