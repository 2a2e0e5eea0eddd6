#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "websocket/header_table.h"

namespace mervane {

// The reader as a page sees it in the status answer.
enum class TReaderState {
  None,       // no device is set
  Waiting,    // the device is missing; it is tried again until it appears
  Connected,  // open and reading
  Error       // it failed for another reason (busy, wrong settings, ...)
};

// "none", "waiting", "connected", "error".
const char* ReaderStateName(TReaderState state);

// One reader as the full status answer lists it.
struct TReaderStatus {
  int Number = 1;
  std::string Name;  // the name given, else its device
  std::string Device;
  TReaderState State = TReaderState::None;
};

// What a page is told before it opens its WebSocket: the agent's name and
// version, the reader's state, what admission would do with its origin and
// the port it listens on.
// Never a card code, a line or a handed-over text.
struct TAgentStatus {
  std::string Name;
  std::string Version;
  TReaderState Reader = TReaderState::None;
  std::string Origin;  // "allowed", "ask" or "refused"
  int Port = 0;        // the port this agent listens on
  // Every reader set, for a page that may connect ("allowed"); empty: the
  // answer has no "readers".
  std::vector<TReaderStatus> Readers = {};
};

// The JSON array of the readers: number, name, device, state.
std::string ReadersJson(const std::vector<TReaderStatus>& readers);

// A plain GET of /status (a query is allowed, for pages that bust caches)
// without an Upgrade header; every other request stays a handshake.
bool IsStatusRequest(const std::string& requestLine, const THeaderTable& headers);

// The complete 200 answer, JSON body included: all of status for an allowed
// origin and for a program, only {"origin":"ask"} for an origin the user
// would be asked about. origin is the request's Origin ("-" when it had
// none): it is named in Access-Control-Allow-Origin so that the page may
// read the answer, unless it holds a control character, which would let a
// client write headers of its own into the answer.
std::string StatusResponse(const TAgentStatus& status, std::string_view origin);

}  // namespace mervane
