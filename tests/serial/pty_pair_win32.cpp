/*
 * Gives the tests a card reader under Wine, using two ports that were linked before the test began
 * and are named in the environment. Create opens the writer's port, and Write sends bytes through
 * it to the port the program opens. The pair belongs to an outside script, so Vanish asks for its
 * removal by creating a file and takes the file's disappearance as the answer.
 */
#include <windows.h>

#include <cstdlib>

#include "tests/serial/pty_pair.h"

namespace mervane::test {

namespace {

// The pair that with_pty_pair.py has linked into the Wine prefix.
class TWinePtyPair : public TPtyPair {
 public:
  // Takes over the open handle, which the destructor closes.
  TWinePtyPair(std::string reader, HANDLE writer) : FReader(std::move(reader)), FWriter(writer) {}
  ~TWinePtyPair() override { CloseHandle(FWriter); }

  std::string ReaderName() const override { return FReader; }
  std::string LinkedName() const override { return FReader; }
  bool Return() override { return false; }
  // Wine does not check the sharing of devices; Windows does.
  bool SharingChecked() const override { return false; }

  // WriteFile may take fewer bytes than asked, so the loop goes on from where it stopped; a write
  // of 0 bytes ends it, as it would otherwise never finish.
  void Write(const std::string& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      if (!WriteFile(FWriter, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                     &written, nullptr) ||
          written == 0)
        return;
      done += written;
    }
  }

  // Asks with_pty_pair.py to take the pair away and waits until it has.
  bool Vanish() override {
    const char* request = std::getenv("MERVANE_TEST_VANISH_REQUEST");
    if (!request) return false;
    // The request is a Unix path, and Wine's Z: drive normally shows the Unix root: /tmp/x becomes
    // Z:\tmp\x.
    std::string path = std::string("Z:") + request;
    for (char& c : path)
      if (c == '/') c = '\\';
    // CREATE_NEW fails if the file exists, so a request still pending is not mistaken for this
    // one.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    // Waits at most 500 times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
      Sleep(10);
    return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES;
  }

 private:
  std::string FReader;
  HANDLE FWriter;
};

}  // namespace

std::unique_ptr<TPtyPair> TPtyPair::Create(std::string& why) {
  const char* reader = std::getenv("MERVANE_TEST_READER_PORT");
  const char* writer = std::getenv("MERVANE_TEST_WRITER_PORT");
  if (!reader || !writer) {
    why = "no pty pair is linked into the prefix (run under tests/serial/with_pty_pair.py)";
    return nullptr;
  }
  // The device prefix is needed for port numbers above 9: COM12 is opened as \\.\COM12.
  std::string writerPath = std::string("\\\\.\\") + writer;
  HANDLE handle = CreateFileA(writerPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    why = "cannot open " + writerPath;
    return nullptr;
  }
  return std::make_unique<TWinePtyPair>(reader, handle);
}

}  // namespace mervane::test
