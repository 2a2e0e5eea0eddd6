/*
 * Checks the list of "name=value" texts that the settings are kept in: lookup by name, and
 * assignment in place or at the end.
 */
#include "app/settings_list.h"

#include <gtest/gtest.h>

namespace mervane {
namespace {

TEST(SettingsList, LookupIgnoresCaseTakesTheFirstMatchAndMissingReadsEmpty) {
  TSettingsList list;
  list.Add("WebSocket.Port=1");
  list.Add("websocket.port=2");
  list.Add("url=ws://h/?a=b");
  list.Add("bare");
  EXPECT_EQ(list.Value("websocket.port"), "1");
  EXPECT_EQ(list.Value("url"), "ws://h/?a=b") << "the value may itself hold '='";
  EXPECT_EQ(list.Value("bare"), "");
  EXPECT_EQ(list.Value("missing"), "");
  EXPECT_EQ(list.Name(2), "url");
}

TEST(SettingsList, AssignmentReplacesTheFirstMatchOrAppendsAndNeverRemoves) {
  TSettingsList list;
  list.Add("WebSocket.Port=1");
  list.Add("comport.device=COM1");
  list.SetValue("websocket.port", "9000");
  // An empty value keeps its entry, so the count below is the two added entries plus the appended
  // parity.
  list.SetValue("comport.device", "");
  list.SetValue("comport.parity", "Odd");
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Text(0), "websocket.port=9000") << "the name is spelled as assigned";
  EXPECT_EQ(list.Text(1), "comport.device=");
  EXPECT_EQ(list.Text(2), "comport.parity=Odd");
}

}  // namespace
}  // namespace mervane
