#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/custom_connection.h"
#include "net/event.h"
#include "websocket/header_table.h"

namespace mervane {

// A WebSocket connection after the opening handshake: the read loop that turns
// frames into hook calls and events, pongs, the close handshake and sends.
// Texts are byte strings passed through unchanged.
class TWebSocketCustomConnection : public TCustomConnection {
 public:
  using TFrameEvent = TEvent<void(TWebSocketCustomConnection& Sender, bool Final, bool Rsv1,
                                  bool Rsv2, bool Rsv3, int Code, const std::string& Data)>;

  explicit TWebSocketCustomConnection(std::unique_ptr<TConnectionSocket> ASocket);
  ~TWebSocketCustomConnection() override;

  // Events: assign on the main thread before the thread starts (in the
  // server's OnAfterAddConnection); always delivered on the main thread.
  TFrameEvent OnFrameRead;
  TFrameEvent OnFrameWritten;
  TEvent<void(TWebSocketCustomConnection& Sender, int CloseCode, const std::string& CloseReason,
              bool ByPeer)>
      OnClose;
  TEvent<void(TWebSocketCustomConnection& Sender)> OnOpen;

  // Handshake data, written by the listener before the thread starts.
  std::string Cookie;
  int Version = 0;
  std::string Protocol = "-";
  std::string ResourceName;
  std::string Origin;
  std::string Extension = "-";
  std::string Port;
  std::string Host;
  THeaderTable Headers;

  std::atomic<bool> ClosedLocally{false};
  std::atomic<bool> ClosedByPeer{false};
  std::atomic<bool> HandshakeDone{false};
  bool RequireMaskedInput = false;

  // The last reported close.
  int CloseCode() const;
  std::string CloseReason() const;
  bool CloseByPeer() const;

  // The frame last read (connection thread only).
  bool InFinal = false, InRsv1 = false, InRsv2 = false, InRsv3 = false;
  int InOpcode = 0;
  std::string InData;

  // The frame last written; read them only while holding SendLock.
  bool OutFinal = false, OutRsv1 = false, OutRsv2 = false, OutRsv3 = false;
  int OutOpcode = 0;
  std::string OutData;
  std::recursive_mutex SendLock;

  bool HasLiveSocket() const;
  bool CanExchange() const;

  // Reads one frame into the out-values: 0 when a frame was delivered, else -1
  // or the socket's error code. Connection thread only.
  virtual int ReadFrame(bool& Final, bool& Rsv1, bool& Rsv2, bool& Rsv3, int& Opcode,
                        std::string& Data);
  // Writes one unmasked frame from any thread: 0 when written or when the
  // connection may not send (nothing written), else the socket's error code.
  // A failed send ends the connection.
  virtual int SendFrame(bool Final, bool Rsv1, bool Rsv2, bool Rsv3, int Opcode,
                        const std::string& Data);
  virtual void SendText(const std::string& Text, bool Final = true, bool Rsv1 = false,
                        bool Rsv2 = false, bool Rsv3 = false);
  void SendPong(const std::string& Data);
  // Starts the close handshake from this side with a status code and reason.
  virtual void Close(int Code, const std::string& Reason) = 0;

  void StopThread() override;

 protected:
  void RunConnection() override;

  virtual void NotifyClose(int Code, const std::string& Reason, bool ByPeer);
  virtual void AfterFrameRead(bool& /*Final*/, bool& /*Rsv1*/, bool& /*Rsv2*/, bool& /*Rsv3*/,
                              int& /*Code*/, std::string& /*Data*/) {}
  virtual void HandlePing(const std::string& Data) { SendPong(Data); }
  virtual void HandlePong(const std::string& /*Data*/) {}
  virtual void HandleBinaryFrame(bool /*Final*/, bool /*Rsv1*/, bool /*Rsv2*/, bool /*Rsv3*/,
                                 const std::string& /*Data*/) {}
  virtual void HandleBinaryContinuation(bool /*Final*/, bool /*Rsv1*/, bool /*Rsv2*/, bool /*Rsv3*/,
                                        const std::string& /*Data*/) {}
  virtual void HandleTextFrame(bool /*Final*/, bool /*Rsv1*/, bool /*Rsv2*/, bool /*Rsv3*/,
                               const std::string& /*Text*/) {}
  virtual void HandleTextContinuation(bool /*Final*/, bool /*Rsv1*/, bool /*Rsv2*/, bool /*Rsv3*/,
                                      const std::string& /*Text*/) {}

  // From now on every sender is refused; a sender already waiting for
  // SendLock gets it and finds the connection closed.
  void CloseSending();

 private:
  void RaiseFrameRead();
  int FailedRead(int Result);

  mutable std::mutex FCloseInfoLock;
  int FCloseCode = 0;
  std::string FCloseReason;
  bool FCloseByPeer = false;
  bool FSendClosed = false;  // under SendLock
};

// The server side: requires masked input, closes with a close frame, and is
// silent (no OnClose) when stopped from outside.
class TWebSocketServerConnection : public TWebSocketCustomConnection {
 public:
  explicit TWebSocketServerConnection(std::unique_ptr<TConnectionSocket> ASocket);
  void Close(int Code, const std::string& Reason) override;
  void StopThread() override;
};

}  // namespace mervane
