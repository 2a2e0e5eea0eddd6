// Fuzzes the opening handshake as the server's loop runs it, with no socket:
// the request head fed in pieces (the first input byte chooses their size,
// so lines and headers arrive split), every check, the admission decision
// with both origin headers, and the answers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "websocket/admission.h"
#include "websocket/handshake.h"
#include "websocket/origin_list.h"
#include "websocket/request_head.h"
#include "websocket/status_answer.h"

namespace {

using namespace mervane;

const TAdmissionRules& Rules() {
  static const TAdmissionRules rules = [] {
    TAdmissionRules r;
    r.Loopback = true;
    r.SameUser = true;
    r.Origins = ParseOriginSet("https://a.example http://[::1]:8080");
    r.Denied = ParseOriginSet("https://bad.example");
    r.AdminOrigins = ParseOriginSet("null https://a.example");
    return r;
  }();
  return rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  TRequestHead head(HandshakeMaxHeadSize);
  for (std::size_t at = 0; at < input.size(); at += piece)
    if (head.Feed(input.substr(at, piece)) == TRequestHead::TStatus::TooLong) break;
  // The same bytes in one piece give the same head.
  TRequestHead whole(HandshakeMaxHeadSize);
  whole.Feed(input);
  if (whole.Status() != head.Status()) __builtin_trap();
  if (head.Status() == TRequestHead::TStatus::TooLong) {
    if (input.size() <= static_cast<std::size_t>(HandshakeMaxHeadSize)) __builtin_trap();
    return 0;
  }
  if (head.Status() != TRequestHead::TStatus::Complete) return 0;
  if (whole.RequestLine() != head.RequestLine() || whole.Rest() != head.Rest() ||
      whole.Headers().Text() != head.Headers().Text())
    __builtin_trap();
  if (!input.ends_with(head.Rest())) __builtin_trap();

  if (IsStatusRequest(head.RequestLine(), head.Headers())) {
    const std::string origin = TrimControl(head.Headers().Value("origin"));
    const std::string answer = StatusResponse(
        TAgentStatus{.Name = "Mervane", .Version = "1", .Origin = "ask"}, NormalizeOrigin(origin));
    // A header of the client's own may never get into the answer.
    if (answer.find("\r\n\r\n") != answer.rfind("\r\n\r\n")) __builtin_trap();
    return 0;
  }
  TUpgradeRequest request;
  if (CheckUpgradeRequest(head.RequestLine(), head.Headers(), request) != TUpgradeCheck::Valid)
    return 0;
  const TAdmissionRequest asked{.Origin = request.OriginHeader,
                                .LegacyOrigin = request.LegacyOriginHeader,
                                .Version = request.Version,
                                .Host = TrimControl(head.Headers().Value("host")),
                                .Owner = TPeerOwnerKind::SameUser};
  for (TOriginAnswer answer : {TOriginAnswer::NotAsked, TOriginAnswer::Allowed}) {
    const TAdmissionDecision decision = DecideAdmission(asked, Rules(), answer);
    // The administrator's list is final: nobody is asked.
    if (decision.Verdict == TAdmissionVerdict::Ask) __builtin_trap();
  }
  const std::string response = SwitchingProtocolsResponse(
      request.Key, FirstProtocol(request.Protocol), NegotiateExtensions(request.ExtensionOffer));
  if (response.find("\r\n\r\n") + 4 != response.size()) __builtin_trap();
  return 0;
}
