#include "app/log.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/log_file.h"
#include "tests/app/scratch_folder.h"

namespace mervane {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using test::TScratchFolder;

TEST(LogLine, LocalTimeLevelAndTextWithControlBytesEscaped) {
  struct Case {
    TLogLevel level;
    std::string text, expected;
  } cases[] = {
      {TLogLevel::Info, "Client 127.0.0.1:5000 connected", "INFO  Client 127.0.0.1:5000 connected"},
      {TLogLevel::Warning, "tab\there", "WARN  tab\\x09here"},
      // A forged line from a client's header stays inside its own line.
      {TLogLevel::Error, "Origin a\r\n2026-01-01 00:00:00.000 ERROR forged",
       "ERROR Origin a\\x0d\\x0a2026-01-01 00:00:00.000 ERROR forged"},
      {TLogLevel::Info, "Мервейн \x7f", "INFO  Мервейн \\x7f"},
      // A typed "\x0a" stays a backslash, so it cannot pass for an escaped line feed.
      {TLogLevel::Warning, "Origin a\\x0ab", "WARN  Origin a\\\\x0ab"},
      {TLogLevel::Error, "Could not open device \\\\.\\COM7",
       "ERROR Could not open device \\\\\\\\.\\\\COM7"},
  };
  for (const Case& c : cases) {
    std::string line = FormatLogLine(std::chrono::system_clock::now(), c.level, c.text);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match,
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)\n)")))
        << line;
    EXPECT_EQ(match[1].str(), c.expected);
  }
}

TEST(LogFile, RollsOverAtTheBoundKeepingTwoFilesAndEveryRecentLine) {
  TScratchFolder folder;
  const fs::path path = folder.Path / "VESTRA" / "mervane.log";  // folder made on first write
  TLogFile file(path);
  const std::string filler(90, 'x');
  int written = 0;
  // About 2.5 MiB: two rollovers.
  for (; written < 26000; ++written) file.Append(std::to_string(written) + " " + filler + "\n");
  file.Flush();

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    files.push_back(entry.path());
  EXPECT_EQ(files.size(), 2u);
  const std::string current = ReadFile(path), older = ReadFile(TLogFile::OlderFile(path));
  EXPECT_LE(current.size(), TLogFile::MaxBytes);
  EXPECT_LE(older.size(), TLogFile::MaxBytes);
  EXPECT_GT(older.size(), TLogFile::MaxBytes - 100);  // filled up to the bound, not before
  // The two files hold the last lines without a gap: the older one ends
  // right before the current one begins, which ends with the last line.
  const int lastOfOlder = std::stoi(older.substr(older.rfind('\n', older.size() - 2) + 1));
  EXPECT_EQ(std::stoi(current), lastOfOlder + 1);
  EXPECT_EQ(std::stoi(current.substr(current.rfind('\n', current.size() - 2) + 1)), written - 1);
}

// A disk that holds the writer's thread in its first Append until released.
// The state outlives the writer, which owns (and frees) its output; shared
// when the writer's thread may outlive the writer.
struct TDisk {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Entered = false, Released = false, Gone = false;
  std::vector<std::string> Lines;

  void WaitEntered() {
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [this] { return Entered; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(Lock);
    Released = true;
    Changed.notify_all();
  }
  // Until the output was freed, by whichever thread held it last.
  void WaitGone() {
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [this] { return Gone; });
  }
};

class TStuckDisk : public ILogOutput {
 public:
  explicit TStuckDisk(TDisk& disk) : FDisk(disk) {}
  explicit TStuckDisk(std::shared_ptr<TDisk> disk) : FOwned(disk), FDisk(*disk) {}
  ~TStuckDisk() override {
    std::lock_guard<std::mutex> guard(FDisk.Lock);
    FDisk.Gone = true;
    FDisk.Changed.notify_all();
  }
  void Append(const std::string& line) override {
    std::unique_lock<std::mutex> lock(FDisk.Lock);
    FDisk.Lines.push_back(line);
    FDisk.Entered = true;
    FDisk.Changed.notify_all();
    FDisk.Changed.wait(lock, [this] { return FDisk.Released; });
  }
  void Flush() override {}

 private:
  std::shared_ptr<TDisk> FOwned;
  TDisk& FDisk;
};

TEST(LogWriter, AStuckDiskNeverHoldsACallerLinesBeyondTheQueueAreDroppedAndCounted) {
  TDisk disk;
  constexpr std::size_t QueueLines = 8;
  {
    TLogWriter writer(std::make_unique<TStuckDisk>(disk), QueueLines);
    writer.Write(TLogLevel::Info, "first");
    disk.WaitEntered();
    // The writer's thread is stuck on the disk; every call still returns.
    for (int i = 0; i < 13; ++i) writer.Write(TLogLevel::Info, "queued " + std::to_string(i));
    EXPECT_EQ(writer.Dropped(), 5u);
    disk.Release();
  }
  ASSERT_EQ(disk.Lines.size(), 1 + 1 + QueueLines);
  EXPECT_NE(disk.Lines[1].find("WARN  5 log lines were dropped"), std::string::npos)
      << disk.Lines[1];
  EXPECT_NE(disk.Lines.back().find("INFO  queued 7\n"), std::string::npos);
}

TEST(LogWriter, AStopWaitsForAStuckOutputOnlySoLongAndCountsWhatItDrops) {
  auto disk = std::make_shared<TDisk>();
  {
    TLogWriter writer(std::make_unique<TStuckDisk>(disk));
    writer.Write(TLogLevel::Info, "first");
    disk->WaitEntered();
    for (int i = 0; i < 3; ++i) writer.Write(TLogLevel::Info, "queued " + std::to_string(i));
    // A pipe nobody reads: the stop gives up instead of waiting for ever.
    EXPECT_FALSE(writer.Stop(std::chrono::milliseconds(50)));
    EXPECT_EQ(writer.Dropped(), 4u) << "the line held by the output and the three queued";
    writer.Write(TLogLevel::Info, "after the stop");
    EXPECT_EQ(writer.Dropped(), 5u);
  }  // gone without waiting again
  // Let go at last, the thread ends by itself, frees its output and writes nothing more.
  disk->Release();
  disk->WaitGone();
  EXPECT_EQ(disk->Lines.size(), 1u);
}

TEST(LogWriter, ALongTextIsCutBeforeTheCharacterAtTheBoundNeverInsideIt) {
  const std::size_t max = TLogWriter::MaxTextBytes;
  struct Case {
    std::string text;
    std::size_t kept;  // bytes of the text that stay
  } cases[] = {
      {std::string(max + 500, 'o'), max},
      {std::string(max, 'o') + "Ж", max},  // the bound falls right after a character
      {std::string(max - 1, 'o') + "Жo", max - 1},
      {std::string(max - 2, 'o') + "€o", max - 2},
      {std::string(max - 1, 'o') + "€o", max - 1},
      {std::string(max - 3, 'o') + "\xF0\x9F\x98\x80o", max - 3},  // four bytes
      {std::string(max - 1, 'o') + "\xF0\x9F\x98\x80o", max - 1},
  };
  for (const Case& c : cases) {
    TDisk disk;
    disk.Release();
    {
      TLogWriter writer(std::make_unique<TStuckDisk>(disk));
      writer.Write(TLogLevel::Info, c.text);
    }
    ASSERT_EQ(disk.Lines.size(), 1u);
    const std::string& line = disk.Lines[0];
    const std::size_t start = line.find("INFO  ") + 6;
    EXPECT_EQ(line.substr(start), c.text.substr(0, c.kept) + "...\n") << c.text.substr(max - 4);
  }
}

TEST(LogSession, LinesFromAnyThreadReachTheFileOnlyWhileASessionRuns) {
  TScratchFolder folder;
  const fs::path path = folder.Path / "mervane.log";
  Log::Info("before the session");
  {
    TLogSession session(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 100; ++i) Log::Warning("thread " + std::to_string(t));
      });
    for (std::thread& thread : threads) thread.join();
    Log::Error("Could not open device COM3");
  }
  Log::Info("after the session");
  const std::string text = ReadFile(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 401);
  EXPECT_NE(text.find("ERROR Could not open device COM3\n"), std::string::npos);
  EXPECT_EQ(text.find("the session"), std::string::npos);
}

#ifndef _WIN32
// The log's file on a device that is always full (/dev/full answers every
// write with ENOSPC), then on a file system that takes it again.
TEST(LogSession, AFileThatCannotBeWrittenIsToldOnceAndOnceAgainWhenItWorks) {
  TScratchFolder folder;
  const fs::path path = folder.Path / "mervane.log";
  fs::create_symlink("/dev/full", path);
  std::mutex lock;
  std::condition_variable told;
  std::vector<std::string> texts;
  SetLogTroubleHandler([&](const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    texts.push_back(text);
    told.notify_all();
  });
  auto waitFor = [&](std::size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return told.wait_for(guard, std::chrono::seconds(3), [&] { return texts.size() >= count; });
  };
  const std::string full = "Журнал не пишется: " + path.string() + ": No space left on device";
  {
    TLogSession session(path);
    for (int batch = 0; batch < 5; ++batch) {
      Log::Info("line " + std::to_string(batch));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
      std::lock_guard<std::mutex> guard(lock);
      EXPECT_EQ(texts, std::vector<std::string>{full}) << "once, not per batch";
    }
    EXPECT_EQ(LogTroubleText(), full);

    fs::remove(path);  // room again
    Log::Info("written again");
    ASSERT_TRUE(waitFor(2));
    Log::Info("and on");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
      std::lock_guard<std::mutex> guard(lock);
      EXPECT_EQ(texts,
                (std::vector<std::string>{full, "Журнал снова пишется: " + path.string() + "."}));
    }
    EXPECT_EQ(LogTroubleText(), "");
  }
  SetLogTroubleHandler(nullptr);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("WARN  The log could not be written for a while (No space left on device)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("INFO  written again\n"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO  and on\n"), std::string::npos) << text;
}
#endif

}  // namespace
}  // namespace mervane
