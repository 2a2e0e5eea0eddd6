#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mervane {

// Why bytes a framed reader sent were dropped.
enum class TFrameDrop {
  BadChecksum,  // a whole frame whose checksum is not the XOR of its ID
  Cut,          // a frame whose 0x03 did not come within FrameTimeout, or a new 0x02 came first
  Malformed,    // a frame with a byte that is no hex digit, or without 0x03 in its place
  Outside,      // bytes between frames (a text reader set as framed, noise)
};

// The five ID bytes of a frame.
using TFrameId = std::array<std::uint8_t, 5>;

// Cuts what a framed reader sends into frames: 0x02, ten hex digits of the
// card's ID, two hex digits of the XOR of the five ID bytes, 0x03, no line
// end. Only a whole frame with a right checksum is handed on; everything else
// is dropped and said once per piece, with its bytes (at most MaxDropBytes),
// never handed on as a card. CR and LF between frames are skipped unsaid:
// some modules end each frame with them.
//
// A frame whose bytes stop is found by a deadline: the frame's first byte
// arms it (FrameTimeout later), the owner waits no longer than Deadline() and
// then calls Expire. Bytes outside frames are held the same way, so that a
// run of them is said once when it stops. No I/O, no threads, no clock of its
// own: the time comes in with the bytes.
class TFrameCutter {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  // A module sends its 14 bytes in about 15 ms at 9600 baud; a frame still
  // open after 100 ms was cut off (a card pulled away, a loose plug).
  static constexpr std::chrono::milliseconds FrameTimeout{100};
  static constexpr std::size_t FrameBytes = 14;
  // The most of a dropped piece that is kept to be shown.
  static constexpr std::size_t MaxDropBytes = 256;

  using TFrameHandler = std::function<void(std::string frame)>;
  using TDropHandler = std::function<void(TFrameDrop why, std::string bytes)>;

  TFrameCutter(TFrameHandler onFrame, TDropHandler onDropped);

  void Feed(std::string_view bytes, TTime now);
  // When the piece now open (a frame, or bytes outside one) is due; nullopt
  // when none is open.
  std::optional<TTime> Deadline() const;
  // Drops the open piece when its deadline has come by now.
  void Expire(TTime now);

 private:
  enum class TState { Between, InFrame, Outside };
  void Take(char byte, TTime now);
  void Start(TState state, char byte, TTime now);
  void Drop(TFrameDrop why);

  TFrameHandler FOnFrame;
  TDropHandler FOnDropped;
  TState FState = TState::Between;
  std::string FPiece;
  std::size_t FPieceSize = 0;  // FPiece holds at most MaxDropBytes of it
  TTime FDeadline{};
};

// The ID of a whole frame with a right checksum; nullopt for anything else.
std::optional<TFrameId> FrameId(std::string_view frame);

}  // namespace mervane
