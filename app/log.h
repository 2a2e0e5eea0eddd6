#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace mervane {

// The program's log: one line per event, with local time and level, for
// support to read when a card "does not arrive". Call from any thread:
//
//   Log::Info("Server listening on 127.0.0.1:8072");
//   Log::Error("Could not open device COM3: ...");
//
// Nothing is written before a TLogSession starts or after it ends. Never pass
// a card code or a reader line: they open doors; write their length instead.

enum class TLogLevel { Info, Warning, Error };

void LogEvent(TLogLevel level, std::string_view text);

namespace Log {
inline void Info(std::string_view text) {
  LogEvent(TLogLevel::Info, text);
}
inline void Warning(std::string_view text) {
  LogEvent(TLogLevel::Warning, text);
}
inline void Error(std::string_view text) {
  LogEvent(TLogLevel::Error, text);
}
}  // namespace Log

// Where finished lines go; called only on the writer's thread.
class ILogOutput {
 public:
  virtual ~ILogOutput() = default;
  // One line, ending in '\n'.
  virtual void Append(const std::string& line) = 0;
  // The end of a batch: make what was appended reach its place.
  virtual void Flush() = 0;
};

// "2026-12-17 08:20:11.123 ERROR text": local time, level and the text with
// every control byte written as \xNN and a backslash doubled, so that text
// from a client (an Origin header, say) can never start a line of its own nor
// pass for an escape.
std::string FormatLogLine(std::chrono::system_clock::time_point time, TLogLevel level,
                          std::string_view text);

// The first maxBytes of text at most, cut before a UTF-8 character rather
// than inside it.
std::string_view CutText(std::string_view text, std::size_t maxBytes);

// Formats and writes log lines on a thread of its own, so that a caller (the
// relay of a card line, say) never waits for a slow disk or a standard error
// nobody reads. The queue is bounded: when the output falls that far behind,
// new lines are dropped and counted, and the count is written as soon as
// there is room again. Stopping waits a bounded time: an output that never
// takes its lines must not keep the program from ending.
class TLogWriter {
 public:
  // Lines waiting beyond this are dropped: at about 100 bytes a line it holds
  // a few hundred KiB, minutes of the busiest reader.
  static constexpr std::size_t DefaultQueueLines = 4096;
  // A longer text is cut here: no event needs more, and a client's header
  // must not fill the queue's memory.
  static constexpr std::size_t MaxTextBytes = 2048;
  // How long a stop waits for the queued lines: a healthy output takes them in
  // milliseconds, and a user who ends the program does not wait for one that
  // is stuck.
  static constexpr std::chrono::milliseconds StopPatience{1000};

  // outputName says in the note about dropped lines what could not keep up.
  explicit TLogWriter(std::unique_ptr<ILogOutput> output,
                      std::size_t queueLines = DefaultQueueLines,
                      std::string outputName = "the log's file");
  // Stop().
  ~TLogWriter();
  TLogWriter(const TLogWriter&) = delete;
  TLogWriter& operator=(const TLogWriter&) = delete;

  // From any thread; never waits for the output.
  void Write(TLogLevel level, std::string_view text,
             std::chrono::system_clock::time_point time = std::chrono::system_clock::now());
  // Text written as it is, in order with the lines (a notice on standard error).
  void WritePlain(std::string_view text);
  // Ends the thread once the queued lines are written, waiting at most
  // patience for that. Lines not written by then are dropped and counted, and
  // a thread still held by its output is left to end with the process (it owns
  // what it uses). True when every line was written. Later calls answer false
  // at once when an earlier one gave up.
  bool Stop(std::chrono::milliseconds patience = StopPatience);
  // Lines dropped so far: because the queue was full, or at a stop.
  std::uint64_t Dropped() const;

 private:
  struct TState;
  std::shared_ptr<TState> FState;
  std::thread FThread;
};

// Writes text to standard error whole and in order with the log's lines there,
// without the caller ever waiting for it (a launcher may capture standard error
// and never read it): the notices and errors of a run without windows. Before
// and after a TLogSession it is written at once.
void WriteStandardError(std::string_view text);

// The file of the log on this system: %LOCALAPPDATA%\VESTRA\Mervane\mervane.log
// on Windows, $XDG_STATE_HOME/VESTRA/mervane.log on Linux; empty when the
// system names no such place. Its folder is created by the first write.
std::filesystem::path LogFilePath();

// LogFilePath as UTF-8 text, for the About window.
std::string LogFilePathText();

// Lines written to the log from now on also go to standard error (a run
// without windows, where standard error is what the user sees).
void SetLogMirror(bool toStandardError);

// Whom the session tells, once each way, that its file stopped taking lines
// ("Журнал не пишется: <path>: <reason>") and that it takes them again
// ("Журнал снова пишется: <path>."). Called on the log's own thread: the
// handler hands the text on and returns at once. Null: nobody.
void SetLogTroubleHandler(std::function<void(const std::string& text)> handler);
// "Журнал не пишется: <path>: <reason>" while the log's file loses lines,
// else empty. From any thread.
std::string LogTroubleText();

// Makes the log of the process write to file (rolled over at
// TLogFile::MaxBytes) for as long as it lives, and standard error take its
// lines (SetLogMirror) and WriteStandardError's texts on a writer of its own,
// so that a stuck one holds up neither the other nor the program. Ending it
// waits about TLogWriter::StopPatience at most for each. One at a time.
class TLogSession {
 public:
  explicit TLogSession(const std::filesystem::path& file);
  ~TLogSession();
  TLogSession(const TLogSession&) = delete;
  TLogSession& operator=(const TLogSession&) = delete;
};

}  // namespace mervane
