#include "websocket/websocket_connection.h"

#include <climits>

#include "net/os_thread.h"
#include "websocket/frame_codec.h"

namespace mervane {

namespace sys = socket_system;

namespace {
constexpr int PollWaitMs = 1000;
constexpr int HeaderByteWaitMs = 10000;
constexpr int PayloadWaitMs = 7200000;

enum class TContinuation { None, Text, Binary };
}  // namespace

TWebSocketCustomConnection::TWebSocketCustomConnection(std::unique_ptr<TConnectionSocket> ASocket)
    : TCustomConnection(std::move(ASocket)) {}

TWebSocketCustomConnection::~TWebSocketCustomConnection() = default;

int TWebSocketCustomConnection::CloseCode() const {
  std::lock_guard<std::mutex> guard(FCloseInfoLock);
  return FCloseCode;
}

std::string TWebSocketCustomConnection::CloseReason() const {
  std::lock_guard<std::mutex> guard(FCloseInfoLock);
  return FCloseReason;
}

bool TWebSocketCustomConnection::CloseByPeer() const {
  std::lock_guard<std::mutex> guard(FCloseInfoLock);
  return FCloseByPeer;
}

bool TWebSocketCustomConnection::HasLiveSocket() const {
  return !Closed() && Socket->Socket() != sys::InvalidSocket;
}

bool TWebSocketCustomConnection::CanExchange() const {
  return HasLiveSocket() && !ClosedLocally.load() && !ClosedByPeer.load() && HandshakeDone.load();
}

int TWebSocketCustomConnection::ReadFrame(bool& Final, bool& Rsv1, bool& Rsv2, bool& Rsv3,
                                          int& Opcode, std::string& Data) {
  TConnectionSocket& socket = *Socket;
  int result = 0;
  int readError = 0;  // of this thread's last read, whatever other threads send meanwhile
  std::uint8_t first = 0;
  for (;;) {
    if (!CanExchange()) {
      result = -1;
      break;
    }
    bool ready = false;
    readError = socket.WaitReadable(PollWaitMs, ready);
    if (!ready) {
      if (readError != 0 && readError != sys::ErrTimedOut) {
        result = -1;
        break;
      }
      continue;
    }
    if (!CanExchange()) {
      result = -1;
      break;
    }
    readError = socket.RecvByte(first, PollWaitMs);
    if (readError != 0) result = -1;
    break;
  }

  if (result == 0) {
    try {
      TFrameStart start{};
      std::uint8_t byte = 0;
      result = readError = socket.RecvByte(byte, HeaderByteWaitMs);
      std::uint64_t length = 0;
      if (result == 0) {
        start = DecodeFrameStart(first, byte);
        Final = start.Final;
        Rsv1 = start.Rsv1;
        Rsv2 = start.Rsv2;
        Rsv3 = start.Rsv3;
        Opcode = start.Opcode;
        length = static_cast<std::uint64_t>(start.LengthCode);
        std::string extended;
        for (int i = 0; i < ExtendedLengthBytes(start.LengthCode) && result == 0; ++i) {
          result = readError = socket.RecvByte(byte, HeaderByteWaitMs);
          extended += static_cast<char>(byte);
        }
        if (result == 0 && !extended.empty()) length = DecodeBigEndian(extended);
      }
      if (result == 0 && RequireMaskedInput && !start.Masked) result = -1;
      std::uint8_t key[4] = {0, 0, 0, 0};
      if (result == 0 && start.Masked)
        for (int i = 0; i < 4 && result == 0; ++i)
          result = readError = socket.RecvByte(key[i], HeaderByteWaitMs);
      // A length the reader cannot hold (2 GiB or more, or the top bit set)
      // is a protocol error.
      if (result == 0 && length > static_cast<std::uint64_t>(INT_MAX)) result = -1;
      if (result == 0) {
        Data.clear();
        // The payload is stored as it arrives: a header that declares a huge
        // length costs nothing until the bytes are really sent.
        int rc = socket.RecvBuffer(Data, static_cast<std::int32_t>(length), PayloadWaitMs);
        if (rc != 0) return rc;
        if (start.Masked) Unmask(Data, key);
        return 0;
      }
    } catch (...) {
      result = -1;
    }
  }

  if (result != 0 && !Terminated()) {
    if (readError == sys::ErrConnectionReset) {
      // The peer went away without a close frame: report it as one (1006).
      Final = true;
      Rsv1 = Rsv2 = Rsv3 = false;
      Opcode = OpClose;
      Data = ClosePayload(1006, "");
      result = 0;
    } else if (!ClosedLocally.load()) {
      Close(1002, "");
      StopThread();
    }
  }
  return result;
}

int TWebSocketCustomConnection::SendFrame(bool Final, bool Rsv1, bool Rsv2, bool Rsv3, int Opcode,
                                          const std::string& Data) {
  if (!(CanExchange() || (Opcode == OpClose && !ClosedByPeer.load()))) return 0;
  int result = 0;
  bool written = false;
  {
    std::lock_guard<std::recursive_mutex> guard(SendLock);
    if (FSendClosed) return 0;
    std::string frame =
        EncodeFrameHeader(Final, Rsv1, Rsv2, Rsv3, Opcode, static_cast<std::uint32_t>(Data.size()));
    frame += Data;  // one send: header and payload leave in one segment
    result = Socket->SendString(frame);
    if (result == 0) {
      OutFinal = Final;
      OutRsv1 = Rsv1;
      OutRsv2 = Rsv2;
      OutRsv3 = Rsv3;
      OutOpcode = Opcode;
      OutData = Data;
      written = true;
      // Wait until the peer takes more, but not for ever: a client that stops
      // reading must not hold up the sender (the main thread) for good.
      if (Opcode != OpClose && !Socket->CanWrite(Socket->SendTimeoutMs)) result = sys::ErrTimedOut;
    }
    if (result != 0) {
      // A connection that cannot take a frame is ended; its read loop sees the
      // reset and reports the close.
      FSendClosed = true;
      Socket->Abort();
    }
  }
  // Raised after SendLock is released: a main thread that waits for that lock
  // in a broadcast must never be what this event waits for.
  if (written && OnFrameWritten)
    SafeSynchronize([&] { OnFrameWritten(*this, Final, Rsv1, Rsv2, Rsv3, Opcode, Data); });
  return result;
}

void TWebSocketCustomConnection::SendText(const std::string& Text, bool Final, bool Rsv1, bool Rsv2,
                                          bool Rsv3) {
  SendFrame(Final, Rsv1, Rsv2, Rsv3, OpText, Text);
}

void TWebSocketCustomConnection::SendPong(const std::string& Data) {
  if (CanExchange()) SendFrame(true, false, false, false, OpPong, Data);
}

void TWebSocketCustomConnection::CloseSending() {
  std::lock_guard<std::recursive_mutex> guard(SendLock);
  FSendClosed = true;
}

void TWebSocketCustomConnection::NotifyClose(int Code, const std::string& Reason, bool ByPeer) {
  {
    std::lock_guard<std::mutex> guard(FCloseInfoLock);
    FCloseCode = Code;
    FCloseReason = Reason;
    FCloseByPeer = ByPeer;
  }
  if (OnClose) SafeSynchronize([&] { OnClose(*this, Code, Reason, ByPeer); });
}

void TWebSocketCustomConnection::StopThread() {
  if (Terminated()) return;
  if (CanExchange() && OnClose) {
    int code = CloseCode();
    std::string reason = CloseReason();
    bool byPeer = CloseByPeer();
    SafeSynchronize([&] { OnClose(*this, code, reason, byPeer); });
  }
  Socket->OnSyncStatus = nullptr;
  Socket->OnStatus = nullptr;
  OnFrameRead = nullptr;
  OnFrameWritten = nullptr;
  OnClose = nullptr;
  OnOpen = nullptr;
  TCustomConnection::StopThread();
}

void TWebSocketCustomConnection::RaiseFrameRead() {
  if (OnFrameRead)
    SafeSynchronize([&] { OnFrameRead(*this, InFinal, InRsv1, InRsv2, InRsv3, InOpcode, InData); });
}

void TWebSocketCustomConnection::RunConnection() {
  if (OnOpen) SafeSynchronize([&] { OnOpen(*this); });
  TContinuation continuation = TContinuation::None;
  while (CanExchange()) {
    int r = ReadFrame(InFinal, InRsv1, InRsv2, InRsv3, InOpcode, InData);
    if (!CanExchange()) continue;
    if (r != 0) {
      StopThread();
      continue;
    }
    AfterFrameRead(InFinal, InRsv1, InRsv2, InRsv3, InOpcode, InData);
    switch (InOpcode) {
      case OpContinuation:
        if (continuation == TContinuation::Text) {
          HandleTextContinuation(InFinal, InRsv1, InRsv2, InRsv3, InData);
          RaiseFrameRead();
        } else if (continuation == TContinuation::Binary) {
          HandleBinaryContinuation(InFinal, InRsv1, InRsv2, InRsv3, InData);
          RaiseFrameRead();
        } else {
          Close(1002, "Unknown continuaton");
        }
        if (InFinal) continuation = TContinuation::None;
        break;
      case OpText:
        HandleTextFrame(InFinal, InRsv1, InRsv2, InRsv3, InData);
        RaiseFrameRead();
        continuation = InFinal ? TContinuation::None : TContinuation::Text;
        break;
      case OpBinary:
        HandleBinaryFrame(InFinal, InRsv1, InRsv2, InRsv3, InData);
        RaiseFrameRead();
        continuation = InFinal ? TContinuation::None : TContinuation::Binary;
        break;
      case OpClose: {
        int code = 0;
        std::string reason;
        ParseClosePayload(InData, code, reason);
        ClosedByPeer.store(true);
        NotifyClose(code, reason, true);
        StopThread();
        CloseSending();
        break;
      }
      case OpPing:
        HandlePing(InData);
        RaiseFrameRead();
        break;
      case OpPong:
        HandlePong(InData);
        RaiseFrameRead();
        break;
      default:
        Close(1003, "Unknown data type: " + std::to_string(InOpcode));
        break;
    }
  }
  while (!Terminated()) SleepMs(500);
  CloseSending();
}

TWebSocketServerConnection::TWebSocketServerConnection(std::unique_ptr<TConnectionSocket> ASocket)
    : TWebSocketCustomConnection(std::move(ASocket)) {
  RequireMaskedInput = true;
}

void TWebSocketServerConnection::Close(int Code, const std::string& Reason) {
  if (Socket->Socket() == sys::InvalidSocket || ClosedLocally.exchange(true)) return;
  if (!ClosedByPeer.load()) {
    SendFrame(true, false, false, false, OpClose, ClosePayload(Code, Reason));
    NotifyClose(Code, Reason, false);
  }
  StopThread();
}

void TWebSocketServerConnection::StopThread() {
  if (Terminated()) return;
  // Stopped from outside (the server shutting down): no close event.
  OnClose = nullptr;
  TWebSocketCustomConnection::StopThread();
}

}  // namespace mervane
