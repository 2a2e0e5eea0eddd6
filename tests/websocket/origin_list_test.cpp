#include "websocket/origin_list.h"

#include <gtest/gtest.h>

namespace mervane {
namespace {

TEST(OriginList, ComparesSchemeHostAndPortWithoutCase) {
  TOriginList list;
  list.Assign("  https://terna.example\thttp://127.0.0.1:8080 HTTP://[::1]:9000/ ");
  struct TCase {
    const char* Origin;
    bool Allowed;
  };
  for (const TCase& c : {
           TCase{"https://terna.example", true}, TCase{"HTTPS://Terna.Example", true},
           TCase{"https://terna.example:443", true},
           TCase{"http://terna.example", false},        // another scheme
           TCase{"https://terna.example:8443", false},  // another port
           TCase{"https://evil.terna.example", false}, TCase{"https://terna.example.evil", false},
           TCase{"http://127.0.0.1:8080", true}, TCase{"http://127.0.0.1", false},
           TCase{"http://[::1]:9000", true}, TCase{"null", false}, TCase{"", false},
           TCase{"-", true},  // no Origin header: a local program, not a web page
       })
    EXPECT_EQ(list.Allows(c.Origin), c.Allowed) << c.Origin;
}

TEST(OriginList, EmptyListLetsEveryOriginInAndCanChange) {
  TOriginList list;
  EXPECT_TRUE(list.Allows("https://any.example"));
  list.Assign("http://a.example");
  EXPECT_FALSE(list.Allows("https://any.example"));
  list.Assign("   ");
  EXPECT_TRUE(list.Allows("https://any.example"));
}

}  // namespace
}  // namespace mervane
