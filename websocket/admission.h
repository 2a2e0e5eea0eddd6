#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/peer_owner.h"

namespace mervane {

// Who may read the card codes, decided once per handshake by DecideAdmission:
// a pure function of the request, the user's lists, the administrator's values
// and the user's answer, so every rule is in one place and tested by a table.

// The user's answer to "may this page read the codes?".
enum class TOriginAnswer {
  NotAsked,          // not asked (yet)
  Allowed,           // "Разрешить"
  Refused,           // "Запретить"
  NoAnswer,          // nobody answered in time
  NobodyToAsk,       // no window and no console input: the question cannot be shown
  Busy,              // too many handshakes or questions wait already: not asked
  SiteQuiet,         // another page of its site is asked about, or one was refused or
                     // left unanswered lately: not asked
  TooManyQuestions,  // the user was asked as often as an hour allows: not asked
};

// Origins as a set: normalized (NormalizeOrigin), "*" kept as it is; items
// that are no origin are left out.
using TOriginSet = std::vector<std::string>;
// The items of a blank-separated list, as the settings store origins; views
// into text.
std::vector<std::string_view> SplitOriginList(std::string_view text);
// One item of such a list as the set holds it: normalized, "*" as it is; ""
// when it is no origin.
std::string OriginSetItem(std::string_view item);
// Blank-separated origins, as the settings store them.
TOriginSet ParseOriginSet(std::string_view text);
bool OriginSetHas(const TOriginSet& set, std::string_view normalizedOrigin);

// What the handshake carries that matters here.
struct TAdmissionRequest {
  std::string Origin = "-";  // as read; "-" when the request has none (a program, not a page)
  // Sec-WebSocket-Origin, which clients of versions 7 and 8 send instead;
  // "-" when absent. Read only for those versions.
  std::string LegacyOrigin = "-";
  int Version = 13;
  std::string Host;                                // the Host header
  TPeerOwnerKind Owner = TPeerOwnerKind::Unknown;  // read only when the same-user rule applies
};

// The rules: the user's settings, the administrator's values over them, and
// where the server listens.
struct TAdmissionRules {
  // The server listens on a loopback address (ListensOnLoopback of the
  // socket's actual address), so Host must name loopback (a page that renamed
  // its own host to 127.0.0.1 by DNS does not).
  bool Loopback = false;
  bool SameUser = false;  // websocket.sameuser
  TOriginSet Origins;     // websocket.origins: listed admitted, "*" any, others asked
  TOriginSet Denied;      // websocket.origins.denied: refused without asking
  // The administrator's values; present ones win. An administrator's origin
  // list is final: origins off it are refused, nobody is asked.
  std::optional<bool> AdminSameUser;
  std::optional<TOriginSet> AdminOrigins;
  std::optional<TOriginSet> AdminDenied;
};

enum class TAdmissionVerdict { Admit, Ask, Refuse };

// Why, for the log; in the order the rules are applied.
enum class TAdmissionReason {
  HostNotLoopback,   // refused: Host is not 127.0.0.1, localhost or [::1]
  OtherUser,         // refused: another account's program
  OwnerUnknown,      // refused: no owner found for the peer's end
  OriginsDiffer,     // refused: Origin and Sec-WebSocket-Origin name different origins
  NoOrigin,          // admitted: a program, not a page
  NotAnOrigin,       // refused: no scheme://host[:port] ("null", "file://", a path, "*", ...)
  DeniedByAdmin,     // refused: on the administrator's refused list
  ListedByAdmin,     // admitted: on the administrator's list (or it is "*")
  NotListedByAdmin,  // refused: the administrator's list does not name it
  Denied,            // refused: the user refused it before
  Listed,            // admitted: on the user's list (or it is "*")
  Unknown,           // ask the user
  AllowedByUser,     // admitted: the user said "Разрешить" just now
  RefusedByUser,     // refused: the user said "Запретить" just now
  NoAnswer,          // refused: nobody answered in time
  NobodyToAsk,       // refused: there is nobody to ask
  TooManyWaiting,    // refused: too many handshakes or questions wait for the user
  SiteQuiet,         // refused: its site was asked about just now, unasked
  TooManyQuestions,  // refused: the user was asked too often this hour, unasked
};

struct TAdmissionDecision {
  TAdmissionVerdict Verdict;
  TAdmissionReason Reason;
  bool operator==(const TAdmissionDecision&) const = default;
};

// The host part of a Host header is loopback: 127.0.0.1, localhost or [::1],
// with or without a port; letter case does not matter.
bool IsLoopbackHost(std::string_view host);
// A listening address that only this computer reaches.
bool IsLoopbackAddress(std::string_view address);
// The numeric address a listening socket is actually bound to (as the
// system gives it back, never the text of the setting) is a loopback one.
bool ListensOnLoopback(std::string_view boundAddress);

TAdmissionDecision DecideAdmission(const TAdmissionRequest& request, const TAdmissionRules& rules,
                                   TOriginAnswer answer = TOriginAnswer::NotAsked);

// The reason in words, for the log.
const char* AdmissionReasonText(TAdmissionReason reason);

}  // namespace mervane
