/*
 * Checks a client's WebSocket upgrade request and builds the HTTP text that answers it.
 * CheckUpgradeRequest works on a request line and a filled header table, stops at the first failed
 * check and otherwise leaves the client's values in a TUpgradeRequest. FirstProtocol and
 * NegotiateExtensions turn the raw offers into the values to answer, and
 * SwitchingProtocolsResponse writes them next to the accept key. A "-" for an absent header passes
 * through both of them unchanged, and the response then leaves that header out.
 */
#include "websocket/handshake.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/ascii_case.h"
#include "websocket/base64.h"
#include "websocket/sha1.h"

namespace mervane {

std::string HttpStatusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Time-out";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request-URI Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested range not satisfiable";
    case 417:
      return "Expectation Failed";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Time-out";
    default:
      // A code without a case, such as 306, still gives usable text: "unknown code: 306".
      return "unknown code: " + std::to_string(code);
  }
}

// The key is hashed as the Base64 text the client sent, not as its decoded 16 bytes. The digest
// goes into Base64 as raw bytes, not as hex.
std::string WebSocketAcceptKey(const std::string& key) {
  auto digest = Sha1(key + WebSocketKeyGuid);
  return EncodeBase64(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

namespace {

// The maximal runs of text free of every character of separators.
std::vector<std::string> Words(const std::string& text, std::string_view separators) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (separators.find(c) != std::string_view::npos) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// An index past the end gives the empty text, so callers can ask for an optional part, such as the
// value after "=", without checking the count.
std::string WordAt(const std::vector<std::string>& words, std::size_t index) {
  return index < words.size() ? words[index] : std::string();
}

// Whole text as a decimal integer (an optional sign, digits, nothing else).
bool ParseInt(const std::string& text, long& value) {
  if (text.empty()) return false;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // At most nine digits are taken, so strtol cannot overflow even where long has 32 bits. A sign
  // alone is refused, and value is left untouched on every failure.
  if (i == text.size() || text.size() - i > 9) return false;
  for (std::size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  value = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

// Rebuilds the offer as a list joined by ";" without spaces, keeping the first occurrence of a
// repeated name. For example, "permessage-deflate; client_max_window_bits" becomes
// "permessage-deflate;client_max_window_bits=15", and "a=1; a=2" becomes "a=1".
std::string NegotiateExtensions(const std::string& offer) {
  std::string list;
  std::size_t n = Words(offer, ";").size();
  std::vector<std::string> items = Words(offer, " ;");
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> parts = Words(WordAt(items, i), "=");
    std::string name = WordAt(parts, 0), value = WordAt(parts, 1);
    bool seen = false;
    for (const auto& word : Words(list, " ;="))
      if (word == name) seen = true;
    if (seen) continue;
    list += name;
    // A client may offer this parameter without a value, but an answer has to name one, so a bare
    // offer gets 15, the largest window.
    if (name == "client_max_window_bits" && value.empty())
      list += "=15;";
    else if (!value.empty())
      list += "=" + value + ";";
    else
      list += ";";
  }
  // Each entry was written with a trailing ";", and the last one must not reach the response
  // header.
  if (!list.empty() && list.back() == ';') list.pop_back();
  return list;
}

TUpgradeCheck CheckUpgradeRequest(const std::string& requestLine, const THeaderTable& headers,
                                  TUpgradeRequest& request) {
  // Values left from an earlier request are cleared first. The fields are then filled as the
  // checks go on, so after a refusal request may be partly filled and only the result tells
  // whether it can be used.
  request = TUpgradeRequest{};
  if (requestLine.empty()) return TUpgradeCheck::EmptyRequestLine;
  std::string upper = AsciiUpper(requestLine);
  if (upper.find("GET ") == std::string::npos || upper.find(" HTTP/1.1") == std::string::npos)
    return TUpgradeCheck::NotGetHttp11;
  // For "GET /chat HTTP/1.1" the spaces are at 3 and 9, so five characters from position 4 are
  // taken: "/chat".
  std::size_t first = requestLine.find(' ');
  std::size_t second = requestLine.find(' ', first + 1);
  request.ResourceName = TrimControl(requestLine.substr(
      first + 1, second == std::string::npos ? std::string::npos : second - first - 1));

  std::string host = TrimControl(headers.Value("host"));
  std::size_t colon = host.find(':');
  request.Port = TrimControl(colon == std::string::npos ? host : host.substr(colon + 1));
  request.Host = TrimControl(colon == std::string::npos ? host : host.substr(0, colon));
  // A missing Host header reads as empty text, so it is refused here just like a blank one.
  if (request.Host.empty()) return TUpgradeCheck::NoHost;

  std::string key = TrimControl(headers.Value("sec-websocket-key"));
  std::string decoded;
  // The decoded bytes serve only to prove that the key is Base64 of exactly 16 bytes; the text
  // itself is kept, because the accept key is computed from it.
  if (key.empty() || !DecodeBase64(key, decoded) || decoded.size() != 16)
    return TUpgradeCheck::BadKey;
  request.Key = key;

  long version = 0;
  // A missing header gives empty text, which ParseInt refuses, so it counts as a bad version. The
  // range is tested only after ParseInt has set version.
  if (!ParseInt(TrimControl(headers.Value("sec-websocket-version")), version) || version < 7 ||
      version > 13)
    return TUpgradeCheck::BadVersion;
  request.Version = static_cast<int>(version);

  if (AsciiLower(headers.Value("upgrade")) != "websocket")
    return TUpgradeCheck::NotWebSocketUpgrade;
  // Connection may list several options, as in "keep-alive, Upgrade", so the word is searched for,
  // whereas Upgrade above must match as a whole.
  if (AsciiLower(headers.Value("connection")).find("upgrade") == std::string::npos)
    return TUpgradeCheck::NoConnectionUpgrade;

  // Has separates an absent header, which keeps its "-", from one that was sent empty, which
  // becomes the empty text.
  auto optional = [&](const char* name, std::string& out) {
    if (headers.Has(name)) out = TrimControl(headers.Value(name));
  };
  optional("origin", request.OriginHeader);
  optional("sec-websocket-origin", request.LegacyOriginHeader);
  // Both origin headers must have been read by now. Version 8 takes Sec-WebSocket-Origin and stays
  // "-" without it, even if Origin was sent.
  request.Origin = request.Version < 13 ? request.LegacyOriginHeader : request.OriginHeader;
  optional("sec-websocket-protocol", request.Protocol);
  optional("sec-websocket-extensions", request.ExtensionOffer);
  optional("cookie", request.Cookie);
  return TUpgradeCheck::Valid;
}

std::string FirstProtocol(const std::string& offer) {
  if (offer == "-") return offer;
  // Without a comma find returns npos, and substr then takes the whole offer. "chat, superchat"
  // gives "chat".
  return TrimControl(std::string_view(offer).substr(0, offer.find(',')));
}

std::string ErrorResponse(int code) {
  const std::string status = std::to_string(code) + " " + HttpStatusText(code);
  return "HTTP/1.1 " + status + "\r\n" + status + "\r\n\r\n";
}

// Expects the key as the client sent it, without surrounding blanks, since any extra character
// changes the accept value. Protocol and extensions are written as given, and only "-" suppresses
// their lines.
std::string SwitchingProtocolsResponse(const std::string& key, const std::string& protocol,
                                       const std::string& extensions) {
  std::string response = "HTTP/1.1 101 Switching Protocols\r\n";
  response += "Upgrade: websocket\r\n";
  response += "Connection: Upgrade\r\n";
  response += "Sec-WebSocket-Accept: " + WebSocketAcceptKey(key) + "\r\n";
  if (protocol != "-") response += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
  if (extensions != "-") response += "Sec-WebSocket-Extensions: " + extensions + "\r\n";
  // The empty line ends the response head; whatever follows on the connection is read as WebSocket
  // frames.
  response += "\r\n";
  return response;
}

}  // namespace mervane
