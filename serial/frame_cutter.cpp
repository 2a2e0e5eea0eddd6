/*
 * Splits a serial byte stream into frames with a three-state machine. Feed first expires an
 * overdue piece, then gives each byte to Take, which opens a piece through Start and ends it
 * through Drop or, at full length, by the checksum test in FrameId. The handlers run inside Feed
 * or Expire, after the state is back at Between.
 */
#include "serial/frame_cutter.h"

namespace mervane {

namespace {

constexpr char Stx = 0x02;
constexpr char Etx = 0x03;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte of two hex digits at text[at]; -1 when they are not hex.
int HexByte(std::string_view text, std::size_t at) {
  // The caller must leave two characters from at on; FrameId does so by checking the size first.
  int high = HexValue(text[at]);
  int low = HexValue(text[at + 1]);
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

}  // namespace

std::optional<TFrameId> FrameId(std::string_view frame) {
  if (frame.size() != TFrameCutter::FrameBytes || frame.front() != Stx || frame.back() != Etx)
    return std::nullopt;
  TFrameId id{};
  int sum = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // ID byte 4 has its digits at 9 and 10, which puts the checksum digits at 11 and 12.
    int byte = HexByte(frame, 1 + 2 * i);
    if (byte < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(byte);
    sum ^= byte;
  }
  // Checksum digits that are not hex give -1, which cannot equal a sum of 0 to 255.
  if (HexByte(frame, 11) != sum) return std::nullopt;
  return id;
}

TFrameCutter::TFrameCutter(TFrameHandler onFrame, TDropHandler onDropped)
    : FOnFrame(std::move(onFrame)), FOnDropped(std::move(onDropped)) {}

void TFrameCutter::Feed(std::string_view bytes, TTime now) {
  // Bytes that come after the open piece's deadline do not belong to it.
  Expire(now);
  for (char byte : bytes) Take(byte, now);
}

std::optional<TFrameCutter::TTime> TFrameCutter::Deadline() const {
  if (FState == TState::Between) return std::nullopt;
  return FDeadline;
}

void TFrameCutter::Expire(TTime now) {
  if (FState == TState::Between || now < FDeadline) return;
  Drop(FState == TState::InFrame ? TFrameDrop::Cut : TFrameDrop::Outside);
}

void TFrameCutter::Start(TState state, char byte, TTime now) {
  FState = state;
  FPiece.assign(1, byte);
  FPieceSize = 1;
  // Later bytes do not move the deadline, so a slow trickle cannot keep a piece open.
  FDeadline = now + FrameTimeout;
}

void TFrameCutter::Drop(TFrameDrop why) {
  FState = TState::Between;
  std::string bytes;
  bytes.swap(FPiece);
  FPieceSize = 0;
  if (FOnDropped) FOnDropped(why, std::move(bytes));
}

void TFrameCutter::Take(char byte, TTime now) {
  switch (FState) {
    case TState::Between:
      if (byte == Stx)
        Start(TState::InFrame, byte, now);
      else if (byte != '\r' && byte != '\n')
        Start(TState::Outside, byte, now);
      return;
    case TState::Outside:
      // A run of stray bytes ends at a frame's start or a line end.
      if (byte == Stx) {
        Drop(TFrameDrop::Outside);
        Start(TState::InFrame, byte, now);
        return;
      }
      // The count goes on past the cap while the kept text stops growing.
      if (++FPieceSize <= MaxDropBytes) FPiece += byte;
      if (byte == '\n') Drop(TFrameDrop::Outside);
      return;
    case TState::InFrame:
      break;
  }
  if (byte == Stx) {
    Drop(TFrameDrop::Cut);
    Start(TState::InFrame, byte, now);
    return;
  }
  FPiece += byte;
  ++FPieceSize;
  // Index 0 is the 0x02, 1 to 12 must be hex digits and 13 must be 0x03.
  const std::size_t at = FPiece.size() - 1;
  if (at < FrameBytes - 1) {
    if (HexValue(byte) < 0) Drop(TFrameDrop::Malformed);
    return;
  }
  if (byte != Etx) {
    Drop(TFrameDrop::Malformed);
    return;
  }
  std::string frame;
  frame.swap(FPiece);
  FState = TState::Between;
  FPieceSize = 0;
  if (FrameId(frame)) {
    if (FOnFrame) FOnFrame(std::move(frame));
  } else if (FOnDropped) {
    FOnDropped(TFrameDrop::BadChecksum, std::move(frame));
  }
}

}  // namespace mervane
