#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mervane {

// The ports websocket.port names: one port ("8072") or a range ("8072-8081")
// for a computer where several users each run their own agent (a terminal
// server); each agent listens on the first port of the range it can bind.
struct TPortRange {
  // A range wider than this is a typing error rather than a plan: each
  // session takes one port, and every page asks each port of it.
  static constexpr int MaxCount = 100;

  int First = 0;
  int Last = 0;

  int Count() const { return Last - First + 1; }
  bool Single() const { return First == Last; }
  // "8072" or "8072-8081", as it is written in the setting.
  std::string Text() const;
};

// Why text is not a port or a range of ports, in the words shown to the user
// ("не номер порта", ...), or empty when it is one.
std::string PortRangeError(std::string_view text);

// The ports text names, or none when PortRangeError names a fault.
std::optional<TPortRange> ParsePortRange(std::string_view text);

}  // namespace mervane
