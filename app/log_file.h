#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/log.h"

namespace mervane {

// The log's file, kept to two files at most: when a line would take it past
// maxBytes it is moved to "<name>.1" (replacing the older one) and a new file
// is begun. A file that cannot be opened is tried again at the next batch;
// its lines are lost meanwhile.
class TLogFile : public ILogOutput {
 public:
  static constexpr std::uintmax_t MaxBytes = 1024 * 1024;

  explicit TLogFile(std::filesystem::path path, std::uintmax_t maxBytes = MaxBytes);
  void Append(const std::string& line) override;
  void Flush() override;

  // "<path>.1": the file the log was moved to at its last rollover.
  static std::filesystem::path OlderFile(const std::filesystem::path& path);

 private:
  bool Open();
  void RollOver();

  std::filesystem::path FPath;
  std::uintmax_t FMaxBytes;
  std::ofstream FFile;
  std::uintmax_t FSize = 0;
  bool FOpenFailed = false;  // in this batch: do not try on every line
};

}  // namespace mervane
