// What an idle PC/SC watcher costs: the context switches of every thread of
// this process while the watcher waits, with readers and no card, with a card
// left on a reader, and with no reader at all. Runs its own pcscd with the
// virtual reader (as the tests do). Idle means asleep: the goal is none.
//
//   pcsc_idle_bench [seconds per case, default 30]

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "pcsc/pcsc_reader.h"
#include "tests/pcsc/pcscd_daemon.h"
#include "tests/pcsc/virtual_card.h"
#include "threads/headless_main_thread.h"

using namespace mervane;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<THeadlessMainThread> Main;

// Voluntary and involuntary switches of every thread of the process so far.
long ContextSwitches() {
  long total = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        total += std::atol(line.substr(line.find(':') + 1).c_str());
  }
  closedir(tasks);
  return total;
}

// Runs the main thread for span; answers the switches the process made.
long Idle(std::chrono::seconds span) {
  // Settle first: what the start of a case posts is not idling.
  Main->ProcessEventsFor(500ms);
  const long before = ContextSwitches();
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until)
    Main->ProcessEventsFor(std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now()));
  return ContextSwitches() - before;
}

void Report(const char* what, long switches, std::chrono::seconds span) {
  std::printf("%-46s %6ld context switches in %lld s\n", what, switches,
              static_cast<long long>(span.count()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds span(argc > 1 ? std::atoi(argv[1]) : 30);
  Main = std::make_shared<THeadlessMainThread>();
  InstallMainThread(Main);
  if (!test::TPcscdDaemon::Installed()) {
    std::printf("pcscd or the vpcd driver is not installed\n");
    return 1;
  }
  auto& daemon = test::TPcscdDaemon::Get();
  std::string why;
  if (!daemon.Start(why)) {
    std::printf("%s\n", why.c_str());
    return 1;
  }
  Report("process without a watcher", Idle(span), span);
  int cards = 0;
  {
    TPcscReader reader;
    reader.OnCard = [&](const TPcscCard&) { ++cards; };
    reader.Open();
    Report("watcher, two readers, no card", Idle(span), span);
    test::TVirtualCard card({0x04, 0xA2, 0x24, 0xB2});
    card.Put(daemon.CardPort(0));
    Main->ProcessEventsFor(2s);
    Report("watcher, a card left on a reader", Idle(span), span);
  }
  daemon.Stop();
  if (!daemon.Start(why, false)) {
    std::printf("%s\n", why.c_str());
    return 1;
  }
  {
    TPcscReader reader;
    reader.Open();
    Report("watcher, no reader (plug-and-play wait only)", Idle(span), span);
  }
  std::printf("cards read: %d\n", cards);
  daemon.Stop();
  return 0;
}
