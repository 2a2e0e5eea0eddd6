// What a waiting serial reader costs: CPU time of the process and the number
// of data events while a partial line is pending, while nothing arrives, and
// after the device has gone away.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/serial_cpu_time.h"
#include "serial/serial_port.h"
#include "tests/serial/pty_pair.h"
#include "threads/headless_main_thread.h"

using namespace mervane;
using namespace std::chrono_literals;

namespace {

// Differences over one Pump call, not running totals.
struct TRun {
  double CpuMs;
  int Events;
};

std::shared_ptr<THeadlessMainThread> Main;

// events is a reference because the data handler raises it while the loop runs; a copy would
// always give 0. The processor time is that of the whole process, so work on other threads counts
// too.
TRun Pump(std::chrono::milliseconds span, const int& events) {
  int before = events;
  double cpu = bench::ProcessCpuMs();
  auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) Main->ProcessEventsFor(50ms);
  return {bench::ProcessCpuMs() - cpu, events - before};
}

// Prints the values undivided, so the per-second units hold only for runs pumped for one second.
void Report(const char* what, const TRun& run) {
  std::printf("%-44s cpu %7.1f ms/s  events %7d/s\n", what, run.CpuMs, run.Events);
}

bool Measure(const char* label, std::unique_ptr<TSerialDevice> device) {
  std::string why;
  auto pair = test::TPtyPair::Create(why);
  if (!pair) {
    std::printf("no pty pair: %s\n", why.c_str());
    return false;
  }
  // Declared after pair, so the port is destroyed before the pty it reads from.
  TSerialPort port(std::move(device));
  int events = 0;
  port.Device = pair->ReaderName();
  port.SetBaudRate(br115200);
  port.RcvLineCRLF = true;
  port.OnRxData = [&](TSerialPort& sender) {
    ++events;
    sender.ReadData();
  };
  std::printf("-- %s\n", label);
  // The baseline: what the pumping loop costs by itself, to compare the later rows with.
  Report("port closed, main thread pumping only", Pump(1s, events));
  port.SetActive(true);
  Report("idle, nothing arriving", Pump(1s, events));
  // No CR LF follows, so with RcvLineCRLF set the line stays incomplete.
  pair->Write("Em-Marine[0A00] 123,4");
  // This result is dropped: it lets the bytes arrive first, so the next row shows only the
  // waiting.
  Pump(100ms, events);
  Report("partial line pending", Pump(1s, events));
  if (pair->Vanish())
    Report("device gone (the reader has ended)", Pump(1s, events));
  else
    std::printf("%-44s (cannot take the device away here)\n", "device gone");
  auto closing = std::chrono::steady_clock::now();
  port.SetActive(false);
  std::printf("%-44s %7.1f ms\n", "close (stop the reader, close the device)",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing)
                  .count());
  return true;
}

}  // namespace

int main() {
  Main = std::make_shared<THeadlessMainThread>();
  // Must come before Measure, whose Pump calls go through Main.
  InstallMainThread(Main);
  Measure("reader as built", std::make_unique<TSerialDevice>());
  return 0;
}
