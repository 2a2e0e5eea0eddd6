/*
 * Checks two text formats the server exchanges with clients: the subprotocol offer it searches for
 * its structured protocol, and the JSON list of readers it produces.
 */
#include "websocket/my_websocket_server.h"

#include <gtest/gtest.h>

#include "websocket/status_answer.h"

namespace mervane {
namespace {

TEST(StructuredProtocol, ChosenWhereverTheOfferNamesItExactly) {
  struct Case {
    const char* offer;
    bool offers;
  } cases[] = {
      {"mervane.v2+json", true},
      {"mervane.v1, mervane.v2+json", true},
      {"chat,mervane.v2+json ,other", true},
      {" \tmervane.v2+json\t", true},
      {"-", false},
      {"", false},
      {"mervane.v1", false},
      {"mervane.v2+json2", false},
      {"Mervane.v2+json", false},  // tokens compare exactly (RFC 6455 4.1)
      {"mervane.v2", false},
  };
  // Spaces and tabs around a comma-separated item are ignored, but the item must match whole:
  // neither the shorter mervane.v2 nor the longer mervane.v2+json2 counts.
  for (const Case& c : cases)
    EXPECT_EQ(OffersProtocol(c.offer, StructuredProtocol), c.offers) << c.offer;
}

// Quotes inside a name must be escaped, while Cyrillic letters stay as plain UTF-8.
TEST(StatusAnswer, ReadersAreListedWithTheirNamesAsJsonTexts) {
  EXPECT_EQ(
      ReadersJson(
          {{.Number = 1, .Name = "COM3", .Device = "COM3", .State = TReaderState::Connected},
           {.Number = 2, .Name = "Вход \"A\"", .Device = "COM4", .State = TReaderState::Waiting}}),
      "[{\"number\":1,\"name\":\"COM3\",\"device\":\"COM3\",\"state\":\"connected\"},"
      "{\"number\":2,\"name\":\"Вход \\\"A\\\"\",\"device\":\"COM4\",\"state\":\"waiting\"}]");
}

}  // namespace
}  // namespace mervane
