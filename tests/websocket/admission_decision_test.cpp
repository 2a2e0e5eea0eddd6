// Who may connect: every rule of DecideAdmission in one table, in the order
// the rules apply (Host, same user, no Origin, the administrator's values,
// the user's lists, the user's answer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "websocket/admission.h"

namespace mervane {
namespace {

using enum TAdmissionReason;
// The reasons are in scope without a prefix, so a bare OtherUser or Unknown in a row is a reason,
// while owner kinds keep TOwner::. NoAnswer and NobodyToAsk exist both as answers and as reasons,
// and the rows write those in full.
constexpr auto NotAsked = TOriginAnswer::NotAsked;
constexpr auto Allowed = TOriginAnswer::Allowed;
constexpr auto Refused = TOriginAnswer::Refused;
using TOwner = TPeerOwnerKind;
constexpr auto Admit = TAdmissionVerdict::Admit;
constexpr auto Ask = TAdmissionVerdict::Ask;
constexpr auto Refuse = TAdmissionVerdict::Refuse;

// Rows that break two rules at once fix the order of the rules. A foreign Host together with
// another user's process must give HostNotLoopback, not OtherUser; changing the order in
// DecideAdmission changes such reasons even where the verdict stays Refuse.
TEST(AdmissionDecision, Table) {
  // The user's own rules: two pages listed, one refused before.
  TAdmissionRules user;
  // Loopback turns on the check of the Host header and SameUser the check of the peer's owner; the
  // rows for anyHost and checkOff show each one switched off.
  user.Loopback = true;
  user.SameUser = true;
  user.Origins = ParseOriginSet("https://terna.example HTTP://127.0.0.1:8080");
  user.Denied = ParseOriginSet("https://evil.example");

  TAdmissionRules anyPage = user;
  anyPage.Origins = ParseOriginSet("*");
  TAdmissionRules askAll = user;  // empty list: the default and what older versions stored
  askAll.Origins.clear();
  TAdmissionRules checkOff = user;
  checkOff.SameUser = false;
  TAdmissionRules anyHost = user;  // listening on every address
  anyHost.Loopback = false;

  TAdmissionRules admin = user;
  admin.AdminOrigins = ParseOriginSet("https://desk.example");
  admin.AdminDenied = ParseOriginSet("https://terna.example");
  TAdmissionRules adminAny = user;
  adminAny.AdminOrigins = ParseOriginSet("*");
  TAdmissionRules adminNone = user;  // set, but empty: no page at all
  adminNone.AdminOrigins = ParseOriginSet("");
  TAdmissionRules adminCheckOff = user;  // the administrator relays to another account on purpose
  adminCheckOff.AdminSameUser = false;
  // AdminSameUser overrides SameUser in both directions: false admits another user's process
  // although the user's check is on, and true refuses it although the user's check is off.
  TAdmissionRules adminCheckOn = checkOff;
  adminCheckOn.AdminSameUser = true;
  // AdminOrigins stays unset here, so only the refusal is the administrator's and the user's lists
  // go on deciding the other pages.
  TAdmissionRules adminDeniedOnly = user;
  adminDeniedOnly.AdminDenied = ParseOriginSet("https://new.example");

  struct TCase {
    const char* Name;
    // A reference to one of the sets above, which must outlive the table; a temporary would not.
    const TAdmissionRules& Rules;
    // "-" stands for a request without an Origin header, which is taken as coming from a program
    // and not from a page.
    std::string Origin;
    std::string Host;
    TOwner Owner;
    // Counts only when no list has decided. For an unlisted page NotAsked gives Ask, Allowed gives
    // Admit and Refused gives Refuse; a page on the Denied list stays refused even with Allowed.
    TOriginAnswer Answer;
    TAdmissionDecision Expected;
  };
  const std::string h = "127.0.0.1:8072";
  const TOwner me = TOwner::SameUser;
  const std::vector<TCase> cases = {
      {"listed", user, "https://terna.example", h, me, NotAsked, {Admit, Listed}},
      {"listed, other spelling", user, "http://127.0.0.1:8080", h, me, NotAsked, {Admit, Listed}},
      {"listed, default port", user, "HTTPS://Terna.example:443", h, me, NotAsked, {Admit, Listed}},
      {"star", anyPage, "https://new.example", h, me, NotAsked, {Admit, Listed}},
      {"unknown: ask", user, "https://new.example", h, me, NotAsked, {Ask, Unknown}},
      {"empty list: ask", askAll, "https://terna.example", h, me, NotAsked, {Ask, Unknown}},
      {"ask, allowed", askAll, "https://new.example", h, me, Allowed, {Admit, AllowedByUser}},
      {"ask, refused", askAll, "https://new.example", h, me, Refused, {Refuse, RefusedByUser}},
      {"ask, no answer in time",
       askAll,
       "https://new.example",
       h,
       me,
       TOriginAnswer::NoAnswer,
       {Refuse, TAdmissionReason::NoAnswer}},
      {"ask, nobody to ask",
       askAll,
       "https://new.example",
       h,
       me,
       TOriginAnswer::NobodyToAsk,
       {Refuse, TAdmissionReason::NobodyToAsk}},
      {"refused before: not asked",
       user,
       "https://evil.example",
       h,
       me,
       NotAsked,
       {Refuse, Denied}},
      {"refused list beats star",
       anyPage,
       "https://evil.example",
       h,
       me,
       NotAsked,
       {Refuse, Denied}},
      {"an answer cannot lift a refusal",
       user,
       "https://evil.example",
       h,
       me,
       Allowed,
       {Refuse, Denied}},
      {"no Origin: a program", askAll, "-", h, me, NotAsked, {Admit, NoOrigin}},

      {"admin list", admin, "https://desk.example", h, me, NotAsked, {Admit, ListedByAdmin}},
      {"admin list: never asked",
       admin,
       "https://new.example",
       h,
       me,
       NotAsked,
       {Refuse, NotListedByAdmin}},
      {"admin list beats the user's",
       admin,
       "http://127.0.0.1:8080",
       h,
       me,
       NotAsked,
       {Refuse, NotListedByAdmin}},
      {"admin refusal beats the user's list",
       admin,
       "https://terna.example",
       h,
       me,
       NotAsked,
       {Refuse, DeniedByAdmin}},
      {"admin empty list: no page, not even the user's",
       adminNone,
       "https://terna.example",
       h,
       me,
       NotAsked,
       {Refuse, NotListedByAdmin}},
      {"admin empty list: programs still", adminNone, "-", h, me, NotAsked, {Admit, NoOrigin}},
      {"admin star beats the user's refusal",
       adminAny,
       "https://evil.example",
       h,
       me,
       NotAsked,
       {Admit, ListedByAdmin}},
      {"admin refusal alone",
       adminDeniedOnly,
       "https://new.example",
       h,
       me,
       NotAsked,
       {Refuse, DeniedByAdmin}},
      {"admin refusal alone, user list still counts",
       adminDeniedOnly,
       "https://terna.example",
       h,
       me,
       NotAsked,
       {Admit, Listed}},
      {"admin: no Origin still a program", admin, "-", h, me, NotAsked, {Admit, NoOrigin}},

      {"other user",
       user,
       "https://terna.example",
       h,
       TOwner::OtherUser,
       NotAsked,
       {Refuse, OtherUser}},
      {"other user, no Origin", user, "-", h, TOwner::OtherUser, NotAsked, {Refuse, OtherUser}},
      {"owner not found", user, "-", h, TOwner::Unknown, NotAsked, {Refuse, OwnerUnknown}},
      {"check off", checkOff, "-", h, TOwner::OtherUser, NotAsked, {Admit, NoOrigin}},
      {"admin turns the check off",
       adminCheckOff,
       "-",
       h,
       TOwner::OtherUser,
       NotAsked,
       {Admit, NoOrigin}},
      {"admin keeps the check on",
       adminCheckOn,
       "-",
       h,
       TOwner::OtherUser,
       NotAsked,
       {Refuse, OtherUser}},

      {"Host localhost", user, "-", "LocalHost:8072", me, NotAsked, {Admit, NoOrigin}},
      {"Host [::1] with port", user, "-", "[::1]:8072", me, NotAsked, {Admit, NoOrigin}},
      {"Host [::1]", user, "-", "[::1]", me, NotAsked, {Admit, NoOrigin}},
      {"Host without port", user, "-", "127.0.0.1", me, NotAsked, {Admit, NoOrigin}},
      {"Host rebound name",
       user,
       "https://terna.example",
       "evil.example:8072",
       me,
       NotAsked,
       {Refuse, HostNotLoopback}},
      {"Host other loopback address",
       user,
       "-",
       "127.0.0.2:8072",
       me,
       NotAsked,
       {Refuse, HostNotLoopback}},
      {"Host name ending like localhost",
       user,
       "-",
       "evil.localhost:8072",
       me,
       NotAsked,
       {Refuse, HostNotLoopback}},
      {"Host bad port", user, "-", "127.0.0.1:80x", me, NotAsked, {Refuse, HostNotLoopback}},
      {"Host empty", user, "-", "", me, NotAsked, {Refuse, HostNotLoopback}},
      {"Host checked before the owner",
       user,
       "-",
       "evil.example",
       TOwner::OtherUser,
       NotAsked,
       {Refuse, HostNotLoopback}},
      {"Host free off loopback", anyHost, "-", "192.168.1.5:8072", me, NotAsked, {Admit, NoOrigin}},
  };
  for (const TCase& c : cases) {
    // LegacyOrigin and Version keep their defaults here; the next test varies them.
    TAdmissionRequest request{.Origin = c.Origin, .Host = c.Host, .Owner = c.Owner};
    TAdmissionDecision got = DecideAdmission(request, c.Rules, c.Answer);
    // Compares the reason along with the verdict, so a refusal by the wrong rule fails as well.
    EXPECT_EQ(got, c.Expected) << c.Name << ": got " << AdmissionReasonText(got.Reason);
  }
}

// Only a real scheme://host[:port] is asked about or admitted by a list; the
// opaque origins only by the administrator's naming them; versions 7 and 8
// read both origin headers.
TEST(AdmissionDecision, OnlyRealOriginsAndBothHeadersOfOlderVersions) {
  // Unlike the set of the same name in the first test, this one starts from default rules and has
  // no refused pages.
  TAdmissionRules askAll;
  askAll.Loopback = true;
  TAdmissionRules userListsNull = askAll;  // a "Разрешить" of an older version
  userListsNull.Origins = ParseOriginSet("null file:// https://terna.example");
  TAdmissionRules anyPage = askAll;
  anyPage.Origins = ParseOriginSet("*");
  TAdmissionRules adminAny = askAll;
  adminAny.AdminOrigins = ParseOriginSet("*");
  TAdmissionRules adminNamesNull = askAll;
  adminNamesNull.AdminOrigins = ParseOriginSet("null FILE://");

  struct TCase {
    const char* Name;
    const TAdmissionRules& Rules;
    std::string Origin;
    // The Sec-WebSocket-Origin header, with "-" again for absent. Versions 7 and 8 use it alone or
    // beside Origin, and if both are present they must agree: a listed page in one does not help
    // when the other differs. Version 13 ignores it, so even "null" there leaves the request
    // without an origin.
    std::string LegacyOrigin;
    int Version;
    TAdmissionDecision Expected;
  };
  const std::vector<TCase> cases = {
      {"canonical", askAll, "https://new.example", "-", 13, {Ask, Unknown}},
      {"punycode host", askAll, "https://xn--80ak6aa92e.example", "-", 13, {Ask, Unknown}},
      {"IPv6 host", askAll, "http://[::1]:9000", "-", 13, {Ask, Unknown}},
      {"listed, spelt otherwise",
       userListsNull,
       "HTTPS://Terna.Example:443",
       "-",
       13,
       {Admit, Listed}},
      {"star in the header", anyPage, "*", "-", 13, {Refuse, NotAnOrigin}},
      {"blank inside", anyPage, "https://good.example x *", "-", 13, {Refuse, NotAnOrigin}},
      {"line break inside",
       askAll,
       "https://a.example\nwebsocket.sameuser=0",
       "-",
       13,
       {Refuse, NotAnOrigin}},
      {"control byte",
       askAll,
       std::string("https://a.example\0", 18),
       "-",
       13,
       {Refuse, NotAnOrigin}},
      {"raw non-ASCII host", askAll, "https://\xd0\xb0.example", "-", 13, {Refuse, NotAnOrigin}},
      {"path", askAll, "https://a.example/page", "-", 13, {Refuse, NotAnOrigin}},
      {"trailing slash", askAll, "https://a.example/", "-", 13, {Refuse, NotAnOrigin}},
      {"user name", askAll, "https://me@a.example", "-", 13, {Refuse, NotAnOrigin}},
      {"no scheme", askAll, "a.example", "-", 13, {Refuse, NotAnOrigin}},
      {"empty host", askAll, "https://", "-", 13, {Refuse, NotAnOrigin}},
      {"empty port", askAll, "https://a.example:", "-", 13, {Refuse, NotAnOrigin}},
      {"port 0", askAll, "https://a.example:0", "-", 13, {Refuse, NotAnOrigin}},
      {"port too large", askAll, "https://a.example:65536", "-", 13, {Refuse, NotAnOrigin}},
      {"empty Origin", askAll, "", "-", 13, {Refuse, NotAnOrigin}},
      {"null: never asked", askAll, "null", "-", 13, {Refuse, NotAnOrigin}},
      {"null: the user's list is not enough",
       userListsNull,
       "null",
       "-",
       13,
       {Refuse, NotAnOrigin}},
      {"null: star is not enough", anyPage, "null", "-", 13, {Refuse, NotAnOrigin}},
      {"null: nor the administrator's star", adminAny, "null", "-", 13, {Refuse, NotAnOrigin}},
      {"null named by the administrator", adminNamesNull, "null", "-", 13, {Admit, ListedByAdmin}},
      {"file:// named by the administrator",
       adminNamesNull,
       "file://",
       "-",
       13,
       {Admit, ListedByAdmin}},
      {"file:// with a path",
       adminNamesNull,
       "file:///home/a.html",
       "-",
       13,
       {Refuse, NotAnOrigin}},
      {"file://", userListsNull, "file://", "-", 13, {Refuse, NotAnOrigin}},

      {"version 8: Sec-WebSocket-Origin", askAll, "-", "https://a.example", 8, {Ask, Unknown}},
      {"version 8: Origin alone decides",
       userListsNull,
       "https://bad.example",
       "-",
       8,
       {Ask, Unknown}},
      {"version 8: Origin alone is checked", anyPage, "null", "-", 8, {Refuse, NotAnOrigin}},
      {"version 7: both, the same",
       userListsNull,
       "https://terna.example",
       "https://terna.example",
       7,
       {Admit, Listed}},
      {"version 8: both, differing",
       userListsNull,
       "https://bad.example",
       "https://terna.example",
       8,
       {Refuse, OriginsDiffer}},
      {"version 8: neither", askAll, "-", "-", 8, {Admit, NoOrigin}},
      {"version 13: Sec-WebSocket-Origin is no origin",
       anyPage,
       "-",
       "null",
       13,
       {Admit, NoOrigin}},
  };
  for (const TCase& c : cases) {
    // Designated initializers must follow the order in which the fields are declared. The owner is
    // the same user throughout, so no row ends at the owner check.
    TAdmissionRequest request{.Origin = c.Origin,
                              .LegacyOrigin = c.LegacyOrigin,
                              .Version = c.Version,
                              .Host = "127.0.0.1:8072",
                              .Owner = TOwner::SameUser};
    // Passes no answer, and the rows that expect Ask rely on the default meaning that nobody was
    // asked yet.
    TAdmissionDecision got = DecideAdmission(request, c.Rules);
    EXPECT_EQ(got, c.Expected) << c.Name << ": got " << AdmissionReasonText(got.Reason);
  }
}

TEST(AdmissionDecision, LoopbackListeningAddresses) {
  for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost", "::ffff:127.0.0.1"})
    EXPECT_TRUE(IsLoopbackAddress(address)) << address;
  for (const char* address : {"0.0.0.0", "::", "192.168.1.5", "", "1127.0.0.1"})
    EXPECT_FALSE(IsLoopbackAddress(address)) << address;
  // The Host check follows the socket's own address, which the system gives
  // as numbers: a setting spelt "0x7f000001" listens on 127.0.0.1.
  for (const char* bound : {"127.0.0.1", "127.0.0.5", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(ListensOnLoopback(bound)) << bound;
  for (const char* bound : {"0.0.0.0", "::", "192.168.1.5", ""})
    EXPECT_FALSE(ListensOnLoopback(bound)) << bound;
}

}  // namespace
}  // namespace mervane
