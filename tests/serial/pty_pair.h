#pragma once

#include <memory>
#include <string>

namespace mervane::test {

// A card reader for the tests: a socat pty pair whose one end the program
// opens (ReaderName) while the test writes to the other end. On Linux the test
// starts socat itself; under Wine the test runs inside with_pty_pair.py, which
// links both ends into the prefix as COM ports and names them in the
// environment.
class TPtyPair {
 public:
  // Null when no pair can be had here (the reason goes to Why).
  static std::unique_ptr<TPtyPair> Create(std::string& why);
  virtual ~TPtyPair() = default;

  // The device name the serial port opens.
  virtual std::string ReaderName() const = 0;
  // A name of the reader's device that stays the same when the pair is made
  // again (a link to it), as a USB adapter keeps its name when replugged.
  virtual std::string LinkedName() const = 0;
  // Sends bytes as the reader would; returns after all are written.
  virtual void Write(const std::string& bytes) = 0;
  // Makes the reader's device go away (the other end of the pair closes).
  // False when this platform cannot do it.
  virtual bool Vanish() = 0;
  // Makes the pair again after Vanish, under the same LinkedName. False when
  // this platform cannot do it.
  virtual bool Return() = 0;
  // Whether the system refuses a second open of the device (Wine lets it be).
  virtual bool SharingChecked() const = 0;
};

}  // namespace mervane::test
