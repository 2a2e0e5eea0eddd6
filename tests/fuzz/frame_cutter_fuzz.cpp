// The frame cutter with bytes in pieces and time passing between them: the
// first byte chooses the piece size, each piece's first byte how long after
// the last one it came. Whatever comes, every frame handed on is a whole one
// with its checksum, and no dropped piece is kept past its bound.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "serial/frame_cutter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mervane;
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  TFrameCutter cutter(
      [](std::string frame) {
        if (!FrameId(frame)) std::abort();
      },
      [](TFrameDrop, std::string bytes) {
        if (bytes.empty() || bytes.size() > TFrameCutter::MaxDropBytes) std::abort();
      });
  TFrameCutter::TTime now{};
  while (!rest.empty()) {
    now += std::chrono::milliseconds(static_cast<unsigned char>(rest[0]));
    std::string_view bytes = rest.substr(1, piece);
    rest.remove_prefix(std::min(rest.size(), piece + 1));
    cutter.Feed(bytes, now);
    if (std::optional<TFrameCutter::TTime> deadline = cutter.Deadline())
      if (*deadline > now + TFrameCutter::FrameTimeout) std::abort();
  }
  now += TFrameCutter::FrameTimeout;
  cutter.Expire(now);
  if (cutter.Deadline()) std::abort();
  return 0;
}
