#include "websocket/status_answer.h"

#include <algorithm>

#include "base/ascii_case.h"

namespace mervane {

const char* ReaderStateName(TReaderState state) {
  switch (state) {
    case TReaderState::Connected:
      return "connected";
    case TReaderState::Waiting:
      return "waiting";
    case TReaderState::Error:
      return "error";
    case TReaderState::None:
      break;
  }
  return "none";
}

bool IsStatusRequest(const std::string& requestLine, const THeaderTable& headers) {
  if (headers.Has("upgrade")) return false;
  // "GET <target> HTTP/1.x", the target "/status" or "/status?...".
  std::size_t first = requestLine.find(' ');
  std::size_t last = requestLine.rfind(' ');
  if (first == std::string::npos || last == first) return false;
  if (requestLine.substr(0, first) != "GET") return false;
  if (AsciiUpper(requestLine.substr(last + 1)).rfind("HTTP/1.", 0) != 0) return false;
  std::string target = requestLine.substr(first + 1, last - first - 1);
  return target == "/status" || target.rfind("/status?", 0) == 0;
}

namespace {

std::string StatusBody(const TAgentStatus& status) {
  // A page that would be asked is not let in yet: it learns that much and
  // nothing it could tell one computer from another by, or time its
  // question by (version, reader, port).
  if (status.Origin == "ask") return R"({"origin":"ask"})";
  return "{\"name\":\"" + status.Name + "\",\"version\":\"" + status.Version + "\",\"reader\":\"" +
         ReaderStateName(status.Reader) + "\",\"origin\":\"" + status.Origin +
         "\",\"port\":" + std::to_string(status.Port) +
         (status.Readers.empty() ? "" : ",\"readers\":" + ReadersJson(status.Readers)) + "}";
}

}  // namespace

std::string StatusResponse(const TAgentStatus& status, std::string_view origin) {
  const std::string body = StatusBody(status);
  std::string response = "HTTP/1.1 200 OK\r\n";
  response += "Content-Type: application/json; charset=utf-8\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response += "Cache-Control: no-store\r\n";
  const bool clean = std::none_of(origin.begin(), origin.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (origin != "-" && !origin.empty() && clean)
    response += "Access-Control-Allow-Origin: " + std::string(origin) + "\r\n";
  // The answer differs by origin; no cache may hand one page's to another.
  response += "Vary: Origin\r\n";
  response += "Connection: close\r\n\r\n";
  return response + body;
}

}  // namespace mervane
