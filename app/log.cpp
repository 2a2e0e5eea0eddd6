#include "app/log.h"

#include <atomic>
#include <cstdio>

#include "app/log_file.h"
#include "app/log_system.h"

namespace mervane {

namespace {

const char* LevelText(TLogLevel level) {
  switch (level) {
    case TLogLevel::Info:
      return "INFO ";
    case TLogLevel::Warning:
      return "WARN ";
    case TLogLevel::Error:
      return "ERROR";
  }
  return "?    ";
}

std::atomic<bool> MirrorToStandardError{false};

// The session's output: the file, and standard error when asked.
class TSessionOutput : public ILogOutput {
 public:
  explicit TSessionOutput(const std::filesystem::path& file) : FFile(file) {}
  void Append(const std::string& line) override {
    FFile.Append(line);
    if (MirrorToStandardError.load()) std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void Flush() override {
    FFile.Flush();
    std::fflush(stderr);
  }

 private:
  TLogFile FFile;
};

// The process's log: set by TLogSession; guarded so that a line written while
// the session ends is either queued before the writer drains or dropped.
std::mutex SessionLock;
std::unique_ptr<TLogWriter> SessionWriter;

}  // namespace

std::string_view CutText(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Back to the first byte of the character the cut falls in (a UTF-8
  // character is at most 4 bytes: at most 3 continuation bytes to pass).
  std::size_t cut = maxBytes;
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i)
    --cut;
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = maxBytes;  // not UTF-8 anyway
  return text.substr(0, cut);
}

std::string FormatLogLine(std::chrono::system_clock::time_point time, TLogLevel level,
                          std::string_view text) {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(time);
  const long long ms = duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000;
  const std::tm local = LocalTime(seconds);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03lld ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                ms < 0 ? ms + 1000 : ms);
  std::string line = stamp;
  line += LevelText(level);
  line += ' ';
  for (unsigned char c : text) {
    // The backslash too: a "\x0a" typed into a header must not read as an
    // escaped line feed.
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  return line;
}

TLogWriter::TLogWriter(std::unique_ptr<ILogOutput> output, std::size_t queueLines)
    : FOutput(std::move(output)), FQueueLines(queueLines), FThread([this] { Run(); }) {}

TLogWriter::~TLogWriter() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
  }
  FWake.notify_one();
  FThread.join();
}

void TLogWriter::Write(TLogLevel level, std::string_view text) {
  TEntry entry{std::chrono::system_clock::now(), level, std::string(CutText(text, MaxTextBytes))};
  if (entry.Text.size() < text.size()) entry.Text += "...";
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FQueue.size() >= FQueueLines) {
      ++FDropped;
      return;
    }
    FQueue.push_back(std::move(entry));
  }
  FWake.notify_one();
}

std::uint64_t TLogWriter::Dropped() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FDropped;
}

void TLogWriter::Run() {
  std::deque<TEntry> batch;
  for (;;) {
    std::uint64_t dropped = 0;
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
      batch.swap(FQueue);
      dropped = FDropped - FDroppedReported;
      FDroppedReported = FDropped;
      stopping = FStopping;
    }
    // Formatted and written outside the lock: callers only ever wait for a push.
    if (dropped > 0)
      FOutput->Append(FormatLogLine(std::chrono::system_clock::now(), TLogLevel::Warning,
                                    std::to_string(dropped) +
                                        " log lines were dropped: the log's file could not be "
                                        "written fast enough"));
    for (const TEntry& entry : batch)
      FOutput->Append(FormatLogLine(entry.Time, entry.Level, entry.Text));
    batch.clear();
    FOutput->Flush();
    if (stopping) return;
  }
}

void LogEvent(TLogLevel level, std::string_view text) {
  std::lock_guard<std::mutex> guard(SessionLock);
  if (SessionWriter) SessionWriter->Write(level, text);
}

std::string LogFilePathText() {
  const std::u8string text = LogFilePath().u8string();
  return std::string(text.begin(), text.end());
}

void SetLogMirror(bool toStandardError) {
  MirrorToStandardError = toStandardError;
}

TLogSession::TLogSession(const std::filesystem::path& file) {
  auto writer = std::make_unique<TLogWriter>(std::make_unique<TSessionOutput>(file));
  std::lock_guard<std::mutex> guard(SessionLock);
  SessionWriter = std::move(writer);
}

TLogSession::~TLogSession() {
  std::unique_ptr<TLogWriter> writer;
  {
    std::lock_guard<std::mutex> guard(SessionLock);
    writer = std::move(SessionWriter);
  }
  writer.reset();  // drains the queue outside the lock
  SetLogMirror(false);
}

}  // namespace mervane
