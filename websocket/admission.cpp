/*
 * Parses origin lists and decides whether a WebSocket handshake is admitted, refused or put to the
 * user. DecideAdmission checks the host, the peer's owner, the administrator's lists, the user's
 * lists and last the user's answer, and the first rule that settles the matter returns. Origins
 * are compared as exact strings, so list items and the request's origin are both normalized
 * beforehand. An Ask verdict comes only from NotAsked; the same call with the user's answer gives
 * the final verdict.
 */
#include "websocket/admission.h"

#include <algorithm>
#include <cctype>

#include "base/ascii_case.h"
#include "websocket/origin_list.h"

namespace mervane {

std::vector<std::string_view> SplitOriginList(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t i = 0;
  // Every byte up to the space character separates items, tabs and line breaks included. The
  // unsigned casts keep bytes above 0x7F part of an item where char is signed. Trailing blanks
  // leave end equal to i, so no empty item is added.
  while (i < text.size()) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    std::size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') ++end;
    if (end > i) items.push_back(text.substr(i, end - i));
    i = end;
  }
  return items;
}

std::string OriginSetItem(std::string_view item) {
  if (item == "*") return "*";
  // DecideAdmission lowercases an opaque origin in the same way before its lookup, so the two
  // spellings meet.
  if (IsOpaqueOrigin(item)) return AsciiLower(item);
  return CanonicalOrigin(item, true).value_or("");
}

TOriginSet ParseOriginSet(std::string_view text) {
  TOriginSet set;
  for (std::string_view item : SplitOriginList(text)) {
    std::string origin = OriginSetItem(item);
    // An invalid item is dropped without spoiling the rest; a text with no valid item gives an
    // empty set.
    if (!origin.empty()) set.push_back(std::move(origin));
  }
  return set;
}

// Gives "*" no special meaning. OriginSetAdmits adds the wildcard, and only the lists that let
// origins in are read through it.
bool OriginSetHas(const TOriginSet& set, std::string_view normalizedOrigin) {
  return std::find(set.begin(), set.end(), normalizedOrigin) != set.end();
}

namespace {

bool OriginSetAdmits(const TOriginSet& set, std::string_view normalizedOrigin) {
  return OriginSetHas(set, "*") || OriginSetHas(set, normalizedOrigin);
}

bool AllDigits(std::string_view text) {
  // Without the empty check all_of would be true for no characters, and "localhost:" would pass as
  // having a port.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

TAdmissionDecision Admit(TAdmissionReason reason) {
  return {TAdmissionVerdict::Admit, reason};
}
TAdmissionDecision Refuse(TAdmissionReason reason) {
  return {TAdmissionVerdict::Refuse, reason};
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.empty()) return false;
  // Keeps the lowercase copy alive, as name is only a view into it.
  std::string text = AsciiLower(host);
  std::string_view name = text;
  // "[::1]:8072": the port follows the bracket; "localhost:8072": the last colon.
  std::size_t portColon = name.rfind(':');
  // In "[::1]" the last colon (index 2) lies before the bracket (index 4), so it is no port
  // separator; in "[::1]:8072" it is at 5 and the port is cut off. A bare "::1" is cut to ":" and
  // fails the comparison below.
  if (portColon != std::string_view::npos && (name.front() != '[' || name.rfind(']') < portColon)) {
    if (!AllDigits(name.substr(portColon + 1))) return false;
    name = name.substr(0, portColon);
  }
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

// The "::ffff:" form is an IPv4 address mapped into IPv6, as a dual-stack socket reports it.
bool IsLoopbackAddress(std::string_view address) {
  std::string text = AsciiLower(address);
  return text.starts_with("127.") || text == "::1" || text == "localhost" ||
         text.starts_with("::ffff:127.");
}

bool ListensOnLoopback(std::string_view boundAddress) {
  // The system's own text: dotted IPv4 or IPv6, never a name.
  return boundAddress != "localhost" && IsLoopbackAddress(boundAddress);
}

TAdmissionDecision DecideAdmission(const TAdmissionRequest& request, const TAdmissionRules& rules,
                                   TOriginAnswer answer) {
  using enum TAdmissionReason;
  // Comes before the Origin rules, so a program that sends no Origin must name a loopback host
  // too.
  if (rules.Loopback && !IsLoopbackHost(request.Host)) return Refuse(HostNotLoopback);

  // A value set by the administrator wins in both directions: false switches the check off even
  // when the user's setting is on.
  if (rules.AdminSameUser.value_or(rules.SameUser)) {
    if (request.Owner == TPeerOwnerKind::OtherUser) return Refuse(OtherUser);
    if (request.Owner == TPeerOwnerKind::Unknown) return Refuse(OwnerUnknown);
  }

  // Versions 7 and 8 name the page in Sec-WebSocket-Origin; either header
  // decides, and a client that names two pages is refused.
  std::string_view sent = request.Origin;
  if (request.Version < 13 && request.LegacyOrigin != "-") {
    // Letter case alone is no difference. With Origin absent, the legacy header is used by itself.
    if (sent != "-" && AsciiLower(sent) != AsciiLower(request.LegacyOrigin))
      return Refuse(OriginsDiffer);
    sent = request.LegacyOrigin;
  }
  // Returns before any list is read, so neither the administrator's nor the user's origins affect
  // a client without an Origin.
  if (sent == "-") return Admit(NoOrigin);
  // A page trusted with no site is never asked about; only the
  // administrator can let one in, by naming it.
  if (IsOpaqueOrigin(sent)) {
    const std::string opaque = AsciiLower(sent);
    if (rules.AdminDenied && OriginSetHas(*rules.AdminDenied, opaque)) return Refuse(DeniedByAdmin);
    // Uses OriginSetHas rather than OriginSetAdmits, so "*" on the administrator's list does not
    // let an opaque origin in.
    if (rules.AdminOrigins && OriginSetHas(*rules.AdminOrigins, opaque))
      return Admit(ListedByAdmin);
    return Refuse(NotAnOrigin);
  }
  const std::optional<std::string> canonical = CanonicalOrigin(sent);
  if (!canonical) return Refuse(NotAnOrigin);
  const std::string& origin = *canonical;

  if (rules.AdminDenied && OriginSetHas(*rules.AdminDenied, origin)) return Refuse(DeniedByAdmin);
  // A list that is present settles the matter even when empty: every origin reaching this point is
  // then refused, and the user's lists are not read.
  if (rules.AdminOrigins) {
    return OriginSetAdmits(*rules.AdminOrigins, origin) ? Admit(ListedByAdmin)
                                                        : Refuse(NotListedByAdmin);
  }

  // Tested before the allowed list, so a refused origin stays refused even when the user's list
  // holds "*" or the origin itself.
  if (OriginSetHas(rules.Denied, origin)) return Refuse(Denied);
  if (OriginSetAdmits(rules.Origins, origin)) return Admit(Listed);

  // Only origins found on no list get here, so an answer cannot override a list.
  switch (answer) {
    case TOriginAnswer::NotAsked:
      return {TAdmissionVerdict::Ask, Unknown};
    case TOriginAnswer::Allowed:
      return Admit(AllowedByUser);
    case TOriginAnswer::Refused:
      return Refuse(RefusedByUser);
    case TOriginAnswer::NoAnswer:
      return Refuse(NoAnswer);
    case TOriginAnswer::Busy:
      return Refuse(TooManyWaiting);
    case TOriginAnswer::SiteQuiet:
      return Refuse(SiteQuiet);
    case TOriginAnswer::TooManyQuestions:
      return Refuse(TooManyQuestions);
    case TOriginAnswer::NobodyToAsk:
      break;
  }
  return Refuse(NobodyToAsk);
}

const char* AdmissionReasonText(TAdmissionReason reason) {
  switch (reason) {
    using enum TAdmissionReason;
    case HostNotLoopback:
      return "Host is not a loopback name";
    case OtherUser:
      return "the client belongs to another user";
    case OwnerUnknown:
      return "the client's owner could not be found";
    case OriginsDiffer:
      return "Origin and Sec-WebSocket-Origin differ";
    case NoOrigin:
      return "no Origin (a program)";
    case NotAnOrigin:
      return "the Origin is no scheme://host[:port]";
    case DeniedByAdmin:
      return "origin refused by the administrator";
    case ListedByAdmin:
      return "origin allowed by the administrator";
    case NotListedByAdmin:
      return "origin not on the administrator's list";
    case Denied:
      return "origin refused by the user before";
    case Listed:
      return "origin allowed";
    case Unknown:
      return "origin not yet allowed";
    case AllowedByUser:
      return "origin allowed by the user";
    case RefusedByUser:
      return "origin refused by the user";
    case NoAnswer:
      return "nobody answered the question in time";
    case NobodyToAsk:
      return "nobody to ask about the origin";
    case TooManyWaiting:
      return "too many pages wait for the user's answer";
    case SiteQuiet:
      return "a page of the same site is being asked about, or was refused or left "
             "unanswered in the last 10 minutes";
    case TooManyQuestions:
      return "the user has been asked too often in the last hour";
  }
  // Reached only by a value outside the enumeration, since every enumerator returns above.
  return "?";
}

}  // namespace mervane
