// What the PC/SC reader tells, driven through its listener side directly.

#include <gtest/gtest.h>

#include "pcsc/pcsc_reader.h"

namespace mervane {
namespace {

TEST(PcscReaderTexts, FailuresNameTheServiceOrTheApiAndTheCode) {
  struct TCase {
    IPcscApi::TCode Code;
    std::string Begins;
    const char* Hex;
  };
  const TCase cases[] = {
      {IPcscApi::NoService,
       "Служба смарт-карт " + PcscServiceName() + " не запущена: ", "0x8010001D"},
      {IPcscApi::ServiceStopped,
       "Служба смарт-карт " + PcscServiceName() + " не запущена: ", "0x8010001E"},
      {0x80100004, "Считыватели PC/SC недоступны: ", "0x80100004"},
  };
  for (const TCase& test : cases) {
    const std::string text = PcscFailureText(test.Code);
    EXPECT_EQ(text.rfind(test.Begins, 0), 0u) << text;
    // With the system's text before it where the system has one (Wine has none).
    EXPECT_NE(text.find(test.Hex), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
  }
  EXPECT_EQ(UidFailureText("R", {0, 0x6300}),
            "Карта на считывателе «R» не сообщила свой номер (UID): ответ 63 00.");
}

TEST(PcscReaderTexts, ReaderGoneAndBackIsToldOnceEachWay) {
  TPcscReader reader([] { return nullptr; });
  std::vector<std::string> told;
  reader.OnNotice = [&](const std::string& text) { told.push_back(text); };
  reader.ReadersChanged({"A"});
  reader.ReadersChanged({});
  reader.ReadersChanged({});
  EXPECT_EQ(told, std::vector<std::string>{
                      "Считыватель «A» отключён. Подключение восстановится, когда он появится."});
  // After none, every reader that comes is news; one more beside them is not.
  reader.ReadersChanged({"A", "B"});
  EXPECT_EQ(told.back(), "Считыватель «A» подключён. Считыватель «B» подключён.");
  reader.ReadersChanged({"A", "B", "C"});
  EXPECT_EQ(told.size(), 2u);
}

}  // namespace
}  // namespace mervane
