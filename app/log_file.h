#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/log.h"

namespace mervane {

// The log's file, kept to two files at most: when a line would take it past
// maxBytes it is moved to "<name>.1" (replacing the older one) and a new file
// is begun. A file that cannot be opened or written (a full disk) is tried
// again at the next batch; its lines are lost meanwhile, and that is told
// once when it starts and once when the file takes lines again.
class TLogFile : public ILogOutput {
 public:
  static constexpr std::uintmax_t MaxBytes = 1024 * 1024;

  explicit TLogFile(std::filesystem::path path, std::uintmax_t maxBytes = MaxBytes);
  void Append(const std::string& line) override;
  void Flush() override;

  // At the end of the batch in which writing began to fail (reason: the
  // system's words) or works again (reason empty). On the writer's thread.
  std::function<void(const std::string& reason)> OnTrouble;

  // "<path>.1": the file the log was moved to at its last rollover.
  static std::filesystem::path OlderFile(const std::filesystem::path& path);

 private:
  bool Open();
  void RollOver();
  // Notes the failure that errno holds for the batch under way.
  void Failed();

  std::filesystem::path FPath;
  std::uintmax_t FMaxBytes;
  std::ofstream FFile;
  std::uintmax_t FSize = 0;
  bool FOpenFailed = false;   // in this batch: do not try on every line
  std::string FBatchFailure;  // why a line of this batch was not written
  std::string FTrouble;       // why lines are being lost; empty while the file takes them
};

}  // namespace mervane
