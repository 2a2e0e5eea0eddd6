#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "tests/serial/pty_pair.h"

extern char** environ;

namespace mervane::test {

namespace {

class TPosixPtyPair : public TPtyPair {
 public:
  ~TPosixPtyPair() override {
    Stop();
    if (!FDir.empty()) {
      unlink((FDir + "/reader").c_str());
      unlink((FDir + "/writer").c_str());
      rmdir(FDir.c_str());
    }
  }

  bool Start(std::string& why) {
    char dir[] = "/tmp/mervane-pty-XXXXXX";
    if (!mkdtemp(dir)) {
      why = "cannot make a temporary folder";
      return false;
    }
    FDir = dir;
    return Spawn(why);
  }

  bool Spawn(std::string& why) {
    std::string reader = "pty,rawer,link=" + FDir + "/reader";
    std::string writer = "pty,rawer,link=" + FDir + "/writer";
    const char* argv[] = {"socat", reader.c_str(), writer.c_str(), nullptr};
    if (posix_spawnp(&FSocat, "socat", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      FSocat = -1;
      why = "socat cannot be started";
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char path[PATH_MAX];
    while (!realpath((FDir + "/reader").c_str(), path) ||
           access((FDir + "/writer").c_str(), F_OK)) {
      if (std::chrono::steady_clock::now() > deadline) {
        why = "socat made no pty pair";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FReader = path;
    // socat ends when the last user of an end closes it; holding the reader's
    // end open keeps the pair alive while the port is closed and reopened.
    FHold = open(FReader.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    FWriter = open((FDir + "/writer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FHold < 0 || FWriter < 0) {
      why = "cannot open the pty pair";
      return false;
    }
    // socat links an end before it makes the end raw; a line written in that
    // moment would have its "\n" turned into "\r\n" on the way.
    termios raw{};
    if (tcgetattr(FWriter, &raw) != 0) {
      why = "cannot read the writer end's line settings";
      return false;
    }
    cfmakeraw(&raw);
    if (tcsetattr(FWriter, TCSANOW, &raw) != 0) {
      why = "cannot make the writer end raw";
      return false;
    }
    return true;
  }

  std::string ReaderName() const override { return FReader; }
  std::string LinkedName() const override { return FDir + "/reader"; }

  bool Return() override {
    if (FSocat > 0) return false;
    std::string why;
    return Spawn(why);
  }
  bool SharingChecked() const override { return true; }

  void Write(const std::string& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(FWriter, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  bool Vanish() override {
    Stop();
    return true;
  }

 private:
  void Stop() {
    if (FHold >= 0) close(FHold);
    if (FWriter >= 0) close(FWriter);
    FHold = FWriter = -1;
    if (FSocat <= 0) return;
    kill(FSocat, SIGTERM);
    int status;
    waitpid(FSocat, &status, 0);
    FSocat = -1;
    // socat takes its links away as it ends; a killed one may leave them.
    unlink((FDir + "/reader").c_str());
    unlink((FDir + "/writer").c_str());
  }

  std::string FDir;
  std::string FReader;
  pid_t FSocat = -1;
  int FHold = -1;
  int FWriter = -1;
};

}  // namespace

std::unique_ptr<TPtyPair> TPtyPair::Create(std::string& why) {
  auto pair = std::make_unique<TPosixPtyPair>();
  if (!pair->Start(why)) return nullptr;
  return pair;
}

}  // namespace mervane::test
