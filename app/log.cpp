#include "app/log.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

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

// Standard error as an output: whole lines, straight to the system (no stdio
// buffer or lock that a stuck write could hold at exit).
class TStandardErrorOutput : public ILogOutput {
 public:
  void Append(const std::string& line) override { WriteToStandardError(line); }
  void Flush() override {}
};

// The process's log: set by TLogSession; guarded so that a line written while
// the session ends is either queued before the writers stop or dropped.
std::mutex SessionLock;
std::unique_ptr<TLogWriter> SessionFile;
std::unique_ptr<TLogWriter> SessionStandardError;

std::mutex TroubleLock;
std::function<void(const std::string&)> TroubleHandler;
std::string TroubleText;

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The log's file began or ended losing lines (reason empty: it writes again).
void TellTrouble(const std::filesystem::path& file, const std::string& reason) {
  const std::string text = reason.empty() ? "Журнал снова пишется: " + PathText(file) + "."
                                          : "Журнал не пишется: " + PathText(file) + ": " + reason;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> guard(TroubleLock);
    TroubleText = reason.empty() ? std::string() : text;
    handler = TroubleHandler;
  }
  if (handler) handler(text);
}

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
    // A backslash is doubled: a "\x0a" typed into a header must not read as
    // an escaped line feed, and a Windows path stays readable.
    if (c == '\\') {
      line += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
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

struct TLogWriter::TState {
  struct TEntry {
    std::chrono::system_clock::time_point Time;
    TLogLevel Level;
    bool Plain;  // written as it is, without time and level
    std::string Text;
  };

  TState(std::unique_ptr<ILogOutput> output, std::size_t queueLines, std::string outputName)
      : Output(std::move(output)), QueueLines(queueLines), OutputName(std::move(outputName)) {}

  void Push(TEntry entry) {
    bool wasEmpty;
    {
      std::lock_guard<std::mutex> guard(Lock);
      if (Stopping || Queue.size() >= QueueLines) {
        ++Dropped;
        return;
      }
      wasEmpty = Queue.empty();
      Queue.push_back(std::move(entry));
    }
    // The writer takes the whole queue each time it wakes: a line behind
    // others rides their wake-up.
    if (wasEmpty) Wake.notify_one();
  }

  void Run() {
    std::deque<TEntry> batch;
    for (;;) {
      std::uint64_t dropped = 0;
      {
        std::unique_lock<std::mutex> lock(Lock);
        Wake.wait(lock, [this] { return Stopping || !Queue.empty(); });
        if (Abandoned || (Stopping && Queue.empty())) break;
        batch.swap(Queue);
        BatchLeft = batch.size();
        dropped = Dropped - DroppedReported;
        DroppedReported = Dropped;
      }
      // Formatted and written outside the lock: callers only ever wait for a push.
      if (dropped > 0)
        Output->Append(FormatLogLine(std::chrono::system_clock::now(), TLogLevel::Warning,
                                     std::to_string(dropped) + " log lines were dropped: " +
                                         OutputName + " could not be written fast enough"));
      for (const TEntry& entry : batch) {
        if (Abandoned) break;  // counted as dropped by the stop that gave up
        Output->Append(entry.Plain ? entry.Text
                                   : FormatLogLine(entry.Time, entry.Level, entry.Text));
        --BatchLeft;
      }
      batch.clear();
      Output->Flush();
    }
    std::lock_guard<std::mutex> guard(Lock);
    Done = true;
    Finished.notify_all();
  }

  std::unique_ptr<ILogOutput> Output;
  const std::size_t QueueLines;
  const std::string OutputName;
  std::mutex Lock;
  std::condition_variable Wake, Finished;
  std::deque<TEntry> Queue;
  std::atomic<std::size_t> BatchLeft{0};  // lines of the batch being written, not yet written
  std::uint64_t Dropped = 0;
  std::uint64_t DroppedReported = 0;
  bool Stopping = false;
  std::atomic<bool> Abandoned{false};  // a stop gave up waiting: write nothing more
  bool Done = false;
};

TLogWriter::TLogWriter(std::unique_ptr<ILogOutput> output, std::size_t queueLines,
                       std::string outputName)
    : FState(std::make_shared<TState>(std::move(output), queueLines, std::move(outputName))),
      // The thread shares the state: it may outlive this object when its
      // output never returns.
      FThread([state = FState] { state->Run(); }) {}

TLogWriter::~TLogWriter() {
  Stop();
}

void TLogWriter::Write(TLogLevel level, std::string_view text,
                       std::chrono::system_clock::time_point time) {
  TState::TEntry entry{time, level, false, std::string(CutText(text, MaxTextBytes))};
  if (entry.Text.size() < text.size()) entry.Text += "...";
  FState->Push(std::move(entry));
}

void TLogWriter::WritePlain(std::string_view text) {
  FState->Push({{}, TLogLevel::Info, true, std::string(text)});
}

bool TLogWriter::Stop(std::chrono::milliseconds patience) {
  if (!FThread.joinable()) return !FState->Abandoned;
  std::unique_lock<std::mutex> lock(FState->Lock);
  FState->Stopping = true;
  FState->Wake.notify_one();
  if (FState->Finished.wait_for(lock, patience, [this] { return FState->Done; })) {
    lock.unlock();
    FThread.join();
    return true;
  }
  // Given up: what was not written is dropped, and the thread, still held by
  // its output, goes on alone and writes nothing more.
  FState->Abandoned = true;
  FState->Dropped += FState->Queue.size() + FState->BatchLeft;
  FState->Queue.clear();
  lock.unlock();
  FThread.detach();
  return false;
}

std::uint64_t TLogWriter::Dropped() const {
  std::lock_guard<std::mutex> guard(FState->Lock);
  return FState->Dropped;
}

void LogEvent(TLogLevel level, std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  std::lock_guard<std::mutex> guard(SessionLock);
  if (SessionFile) SessionFile->Write(level, text, now);
  if (SessionStandardError && MirrorToStandardError.load())
    SessionStandardError->Write(level, text, now);
}

void WriteStandardError(std::string_view text) {
  {
    std::lock_guard<std::mutex> guard(SessionLock);
    if (SessionStandardError) {
      SessionStandardError->WritePlain(text);
      return;
    }
  }
  WriteToStandardError(text);
}

std::string LogFilePathText() {
  return PathText(LogFilePath());
}

void SetLogTroubleHandler(std::function<void(const std::string& text)> handler) {
  std::lock_guard<std::mutex> guard(TroubleLock);
  TroubleHandler = std::move(handler);
}

std::string LogTroubleText() {
  std::lock_guard<std::mutex> guard(TroubleLock);
  return TroubleText;
}

void SetLogMirror(bool toStandardError) {
  MirrorToStandardError = toStandardError;
}

TLogSession::TLogSession(const std::filesystem::path& file) {
  auto output = std::make_unique<TLogFile>(file);
  output->OnTrouble = [file](const std::string& reason) { TellTrouble(file, reason); };
  auto toFile = std::make_unique<TLogWriter>(std::move(output));
  auto toStandardError = std::make_unique<TLogWriter>(
      std::make_unique<TStandardErrorOutput>(), TLogWriter::DefaultQueueLines, "standard error");
  std::lock_guard<std::mutex> guard(SessionLock);
  SessionFile = std::move(toFile);
  SessionStandardError = std::move(toStandardError);
}

TLogSession::~TLogSession() {
  std::unique_ptr<TLogWriter> toFile, toStandardError;
  {
    std::lock_guard<std::mutex> guard(SessionLock);
    toFile = std::move(SessionFile);
    toStandardError = std::move(SessionStandardError);
  }
  // Outside the lock. Standard error first, so that the file can still tell
  // what it lost.
  toStandardError->Stop();
  if (std::uint64_t lost = toStandardError->Dropped())
    toFile->Write(TLogLevel::Warning, std::to_string(lost) +
                                          " lines for standard error were dropped: it was not "
                                          "read fast enough");
  toFile->Stop();
  SetLogMirror(false);
  std::lock_guard<std::mutex> guard(TroubleLock);
  TroubleText.clear();
}

}  // namespace mervane
