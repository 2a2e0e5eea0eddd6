#pragma once

#include <string>

#include "websocket/header_table.h"

namespace mervane {

inline constexpr const char* WebSocketKeyGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The whole request head (request line, headers, empty line) may not be
// longer: real requests are a few hundred bytes, and a client must not make
// the agent hold more.
inline constexpr int HandshakeMaxHeadSize = 16 * 1024;
// The whole request must arrive within this time from accept, however slowly
// its bytes trickle in.
inline constexpr int HandshakeTimeoutMsDefault = 10000;

// The subprotocol to answer for a Sec-WebSocket-Protocol offer: the first of
// the comma-separated list ("-" stays "-"). A client may accept only one.
std::string FirstProtocol(const std::string& offer);

// The two-line answer for a status other than 101.
std::string ErrorResponse(int code);

// The reason phrase of an HTTP status code; "unknown code: N" for others.
std::string HttpStatusText(int code);

// Base64 of SHA-1 of the key text and the WebSocket GUID.
std::string WebSocketAcceptKey(const std::string& key);

// The extension list answered for a raw Sec-WebSocket-Extensions offer.
std::string NegotiateExtensions(const std::string& offer);

// What a valid upgrade request carries; "-" stands for absent.
struct TUpgradeRequest {
  std::string ResourceName;
  std::string Host;
  std::string Port;
  std::string Key;
  int Version = 0;
  std::string Origin = "-";  // Sec-WebSocket-Origin below version 13, else Origin
  // Both headers as sent, for admission: clients of versions 7 and 8 may send
  // either.
  std::string OriginHeader = "-";
  std::string LegacyOriginHeader = "-";
  std::string Protocol = "-";
  std::string ExtensionOffer = "-";
  std::string Cookie = "-";
};

// Why a request was refused, in the order the checks are made.
enum class TUpgradeCheck {
  Valid,
  EmptyRequestLine,
  NotGetHttp11,
  NoHost,
  BadKey,
  BadVersion,
  NotWebSocketUpgrade,
  NoConnectionUpgrade
};

// Checks a request already read and fills request when it is valid.
TUpgradeCheck CheckUpgradeRequest(const std::string& requestLine, const THeaderTable& headers,
                                  TUpgradeRequest& request);

// The 101 response, accept key included.
std::string SwitchingProtocolsResponse(const std::string& key, const std::string& protocol,
                                       const std::string& extensions);

}  // namespace mervane
