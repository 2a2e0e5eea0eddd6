#include "app/log_file.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace mervane {

TLogFile::TLogFile(std::filesystem::path path, std::uintmax_t maxBytes)
    : FPath(std::move(path)), FMaxBytes(maxBytes) {}

std::filesystem::path TLogFile::OlderFile(const std::filesystem::path& path) {
  std::filesystem::path older = path;
  older += ".1";
  return older;
}

bool TLogFile::Open() {
  if (FFile.is_open()) return true;
  if (FOpenFailed || FPath.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(FPath.parent_path(), error);
  errno = 0;
  FFile.open(FPath, std::ios::out | std::ios::app | std::ios::binary);
  if (!FFile.is_open()) {
    Failed();
    FOpenFailed = true;
    return false;
  }
  std::uintmax_t size = std::filesystem::file_size(FPath, error);
  FSize = error ? 0 : size;
  return true;
}

void TLogFile::RollOver() {
  FFile.close();
  std::error_code error;
  const std::filesystem::path older = OlderFile(FPath);
  // Removed first: not every system's rename replaces an existing file.
  std::filesystem::remove(older, error);
  std::filesystem::rename(FPath, older, error);
  if (error) std::filesystem::remove(FPath, error);  // never grow past the bound
  errno = 0;
  FFile.open(FPath, std::ios::out | std::ios::trunc | std::ios::binary);
  FSize = 0;
  if (!FFile.is_open()) {
    Failed();
    FOpenFailed = true;
  }
}

void TLogFile::Failed() {
  if (!FBatchFailure.empty()) return;
  const int code = errno;
  FBatchFailure = code != 0 ? std::generic_category().message(code) : "write failed";
}

void TLogFile::Append(const std::string& line) {
  if (!Open()) return;
  if (FSize > 0 && FSize + line.size() > FMaxBytes) {
    RollOver();
    if (!FFile.is_open()) return;
  }
  errno = 0;
  if (!FFile.write(line.data(), static_cast<std::streamsize>(line.size()))) Failed();
  FSize += line.size();
}

void TLogFile::Flush() {
  // A failed write (a full disk, say) closes the file: the next batch opens it again.
  if (FFile.is_open()) {
    errno = 0;
    if (!FFile.flush()) Failed();
    if (!FFile) FFile.close();
  }
  FOpenFailed = false;
  std::string failure = std::exchange(FBatchFailure, {});
  // No place for a log at all is no trouble that comes and goes.
  if (FPath.empty() || failure.empty() == FTrouble.empty()) return;
  if (failure.empty()) {
    // Support reading the file sees the gap.
    const std::string note = FormatLogLine(std::chrono::system_clock::now(), TLogLevel::Warning,
                                           "The log could not be written for a while (" + FTrouble +
                                               "); the lines of that time are lost");
    FFile.write(note.data(), static_cast<std::streamsize>(note.size()));
    FFile.flush();
    FSize += note.size();
  }
  FTrouble = failure;
  if (OnTrouble) OnTrouble(failure);
}

}  // namespace mervane
