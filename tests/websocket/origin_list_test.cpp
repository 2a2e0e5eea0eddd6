#include "websocket/origin_list.h"

#include <gtest/gtest.h>

#include "websocket/admission.h"

namespace mervane {
namespace {

TEST(OriginList, ComparesSchemeHostAndPortWithoutCase) {
  TOriginSet list =
      ParseOriginSet("  https://terna.example\thttp://127.0.0.1:8080 HTTP://[::1]:9000/ ");
  struct TCase {
    const char* Origin;
    bool Listed;
  };
  for (const TCase& c : {
           TCase{"https://terna.example", true}, TCase{"HTTPS://Terna.Example", true},
           TCase{"https://terna.example:443", true},
           TCase{"http://terna.example", false},        // another scheme
           TCase{"https://terna.example:8443", false},  // another port
           TCase{"https://evil.terna.example", false}, TCase{"https://terna.example.evil", false},
           TCase{"http://127.0.0.1:8080", true}, TCase{"http://127.0.0.1", false},
           TCase{"http://[::1]:9000", true}, TCase{"null", false}, TCase{"", false},
           TCase{"https://terna.example/", false},  // a path: no origin a browser sends
       })
    EXPECT_EQ(OriginSetHas(list, NormalizeOrigin(c.Origin)), c.Listed) << c.Origin;
  EXPECT_EQ(ParseOriginSet(" * "), TOriginSet{"*"});
  // The form stored and asked about is the one a browser sends.
  for (const char* origin : {"https://a.example", "http://a.example", "https://a.example:8443",
                             "http://[::1]:9000", "http://a.example:443", "null", "file://"})
    EXPECT_EQ(NormalizeOrigin(origin), origin);
  EXPECT_TRUE(ParseOriginSet(" \t ").empty());
  // Items that are no origin are left out of a list: none of them is ever
  // matched.
  EXPECT_EQ(ParseOriginSet("https://good.example x https://a.example/path HTTPS://B.example/"),
            (TOriginSet{"https://good.example", "https://b.example"}));
}

}  // namespace
}  // namespace mervane
