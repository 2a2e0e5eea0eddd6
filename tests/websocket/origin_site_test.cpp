// The site of an origin: the registrable domain by the public-suffix list
// built into the program, with its wildcard and exception rules, names in
// other scripts as browsers send them (punycode), and the hosts that have no
// registrable domain.
#include "websocket/origin_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "websocket/public_suffix_rules.h"
#include "websocket/punycode.h"

namespace mervane {
namespace {

TEST(OriginSite, RegistrableDomainByTheList) {
  struct TCase {
    const char* Host;
    std::optional<std::string> Domain;
  };
  for (const TCase& c : {
           TCase{"example.com", "example.com"},
           TCase{"a.b.example.com", "example.com"},
           TCase{"WwW.Example.COM", "example.com"},
           TCase{"example.com.", "example.com"},  // written absolutely
           TCase{"com", std::nullopt},            // a public suffix itself
           TCase{"co.uk", std::nullopt},
           TCase{"terna.co.uk", "terna.co.uk"},
           TCase{"a.terna.co.uk", "terna.co.uk"},
           // Not on the list: the last label is the suffix.
           TCase{"terna.local", "terna.local"},
           TCase{"a.b.terna.local", "terna.local"},
           TCase{"intranet", std::nullopt},
           // A wildcard rule (*.ck) and the exception that breaks it (!www.ck).
           TCase{"test.ck", std::nullopt},
           TCase{"a.b.test.ck", "b.test.ck"},
           TCase{"www.ck", "www.ck"},
           TCase{"a.www.ck", "www.ck"},
           TCase{"c.kawasaki.jp", std::nullopt},
           TCase{"a.b.c.kawasaki.jp", "b.c.kawasaki.jp"},
           TCase{"a.city.kawasaki.jp", "city.kawasaki.jp"},
           // Private suffixes count: each page on github.io is a site.
           TCase{"one.github.io", "one.github.io"},
           TCase{"a.one.github.io", "one.github.io"},
           TCase{"github.io", std::nullopt},
           // Punycode, read in its own script: 公司.cn is a suffix, 中国 too.
           TCase{"xn--55qx5d.cn", std::nullopt},
           TCase{"www.xn--85x722f.xn--55qx5d.cn", "xn--85x722f.xn--55qx5d.cn"},
           TCase{"a.xn--85x722f.xn--fiqs8s", "xn--85x722f.xn--fiqs8s"},
           TCase{"xn--fiqs8s", std::nullopt},
           TCase{"a.xn--zz.com", "xn--zz.com"},  // no punycode: taken as written
           // No name.
           TCase{"", std::nullopt},
           TCase{".com", std::nullopt},
           TCase{".example.com", std::nullopt},
           TCase{"a..example.com", std::nullopt},
       })
    EXPECT_EQ(RegistrableDomain(c.Host), c.Domain) << c.Host;
}

TEST(OriginSite, SiteOfAnOriginWhateverItsSchemeAndPort) {
  struct TCase {
    const char* Origin;
    const char* Site;
  };
  for (const TCase& c : {
           TCase{"https://terna.example", "terna.example"},
           TCase{"http://a.b.terna.example:8080", "terna.example"},
           TCase{"wss://x.terna.co.uk", "terna.co.uk"},
           TCase{"https://one.github.io", "one.github.io"},
           TCase{"https://two.github.io", "two.github.io"},
           // Addresses and single names are their own sites.
           TCase{"http://127.0.0.1:8000", "127.0.0.1"},
           TCase{"http://10.0.0.7", "10.0.0.7"},
           TCase{"http://[::1]:8000", "[::1]"},
           TCase{"http://localhost:3000", "localhost"},
           TCase{"http://co.uk", "co.uk"},
           TCase{"null", ""},
           TCase{"https://", ""},
       })
    EXPECT_EQ(OriginSite(c.Origin), c.Site) << c.Origin;
}

TEST(OriginSite, PunycodeAsTheRfcAndBrowsersWriteIt) {
  struct TCase {
    const char* Encoded;
    std::optional<std::string> Text;
  };
  for (const TCase& c : {
           TCase{"55qx5d", "公司"},
           TCase{"fiqs8s", "中国"},
           TCase{"d1acpjx3f", "яндекс"},
           TCase{"bcher-kva", "bücher"},
           TCase{"egbpdaj6bu4bxfgehfvwxn", "ليهمابتكلموشعربي\u061f"},  // RFC 3492, sample A
           TCase{"", ""},
           TCase{"abc-", "abc"},
           TCase{"a!", std::nullopt},              // not a digit
           TCase{"zzzzzzzzzzzzzz", std::nullopt},  // past the last code point
           TCase{"99999999999999999999", std::nullopt},
       })
    EXPECT_EQ(PunycodeToUtf8(c.Encoded), c.Text) << c.Encoded;
}

TEST(OriginSite, TheListIsBuiltInWhole) {
  // The whole of Debian's list, both its parts, in the order the lookup
  // searches by halves (as CMake sorted it when it made the table).
  const auto rules = PublicSuffixRules();
  EXPECT_GT(rules.size(), 5000u);
  EXPECT_TRUE(std::ranges::is_sorted(rules));
  for (const char* rule : {"com", "co.uk", "*.ck", "!www.ck", "公司.cn", "github.io"})
    EXPECT_TRUE(std::binary_search(rules.begin(), rules.end(), std::string_view(rule))) << rule;
}

}  // namespace
}  // namespace mervane
