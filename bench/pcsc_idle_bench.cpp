// What an idle PC/SC watcher costs: the context switches of its thread, and
// of the whole process, while it waits with readers and no card, with a card
// left on a reader, and with no reader at all. Runs its own pcscd with the
// virtual reader (as the tests do); the virtual card's own thread serves the
// driver's presence checks, which the process figure therefore includes.
// Idle means asleep: the goal is none. (pcsc-lite's client waits "without a
// limit" as 60 s polls of the daemon's socket, renewing its request each
// time: a few switches a minute that are the library's, not ours.)
//
//   pcsc_idle_bench [seconds per case, default 30]

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "pcsc/pcsc_reader.h"
#include "tests/pcsc/pcscd_daemon.h"
#include "tests/pcsc/virtual_card.h"
#include "threads/headless_main_thread.h"

using namespace mervane;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<THeadlessMainThread> Main;

// The threads of the process now.
std::set<std::string> Threads() {
  std::set<std::string> threads;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* task = readdir(tasks))
    if (task->d_name[0] != '.') threads.insert(task->d_name);
  closedir(tasks);
  return threads;
}

// Voluntary and involuntary switches of threads so far.
long ContextSwitches(const std::set<std::string>& threads) {
  long total = 0;
  for (const std::string& thread : threads) {
    std::ifstream status("/proc/self/task/" + thread + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        total += std::atol(line.substr(line.find(':') + 1).c_str());
  }
  return total;
}

// The watcher's thread: the one that came with opening the reader.
std::set<std::string> NewThreads(const std::set<std::string>& before) {
  std::set<std::string> added;
  for (const std::string& thread : Threads())
    if (!before.count(thread)) added.insert(thread);
  return added;
}

// Runs the main thread for span and prints the switches of watcher and of
// the whole process.
void Idle(const char* what, std::chrono::seconds span, const std::set<std::string>& watcher) {
  // Settle first: the start of a case (a context made, the readers listed,
  // their first states, a card read) is not idling, and on a busy machine
  // it can take a while.
  Main->ProcessEventsFor(3s);
  const std::set<std::string> all = Threads();
  const long watcherBefore = ContextSwitches(watcher);
  const long before = ContextSwitches(all);
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until)
    Main->ProcessEventsFor(std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now()));
  std::printf("%-46s watcher %4ld, process %5ld context switches in %lld s\n", what,
              ContextSwitches(watcher) - watcherBefore, ContextSwitches(all) - before,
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
  Idle("process without a watcher", span, {});
  int cards = 0;
  {
    TPcscReader reader;
    reader.OnCard = [&](const TPcscCard&) { ++cards; };
    const std::set<std::string> before = Threads();
    reader.Open();
    const std::set<std::string> watcher = NewThreads(before);
    Idle("two readers, no card", span, watcher);
    test::TVirtualCard card({0x04, 0xA2, 0x24, 0xB2});
    card.Put(daemon.CardPort(0));
    Main->ProcessEventsFor(2s);
    Idle("a card left on a reader", span, watcher);
  }
  daemon.Stop();
  if (!daemon.Start(why, false)) {
    std::printf("%s\n", why.c_str());
    return 1;
  }
  {
    TPcscReader reader;
    const std::set<std::string> before = Threads();
    reader.Open();
    Idle("no reader (the plug-and-play wait alone)", span, NewThreads(before));
  }
  std::printf("cards read: %d\n", cards);
  daemon.Stop();
  return 0;
}
