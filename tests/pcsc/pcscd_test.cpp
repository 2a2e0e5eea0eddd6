// The PC/SC reader against the real pcsc-lite daemon with Debian's virtual
// reader (vpcd) and a virtual card of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/keeper.h"
#include "pcsc/pcsc_reader.h"
#include "tests/pcsc/pcscd_daemon.h"
#include "tests/pcsc/virtual_card.h"
#include "tests/support/test_main_thread.h"

namespace mervane {
namespace {

using test::PumpUntil;
using test::TPcscdDaemon;
using test::TVirtualCard;
using namespace std::chrono_literals;

const std::vector<std::uint8_t> Uid{0x04, 0xA2, 0x24, 0xB2, 0xC1, 0x23, 0x80};

class PcscdTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!TPcscdDaemon::Installed()) GTEST_SKIP() << "pcscd or the vpcd driver is not installed";
    std::string why;
    ASSERT_TRUE(Daemon().Start(why)) << why;
    Reader.OnCard = [this](const TPcscCard& card) { Cards.push_back(card); };
    Reader.OnNotice = [this](const std::string& text) { Notices.push_back(text); };
    Reader.OnWorking = [this] { ++Workings; };
    Reader.OnFailed = [this](const std::string& error) { Failures.push_back(error); };
  }
  void TearDown() override {
    Reader.Close();
    // Every test finds the daemon as the first one did.
    if (TPcscdDaemon::Installed() && !Daemon().HasReader()) {
      Daemon().Stop();
      std::string why;
      Daemon().Start(why);
    }
  }

  static TPcscdDaemon& Daemon() { return TPcscdDaemon::Get(); }

  // Opens the reader and waits until it watches the virtual slots.
  void OpenAndWait(const std::string& device = "") {
    Reader.Device = device;
    Reader.Open();
    ASSERT_TRUE(PumpUntil([this] { return Workings > 0; })) << Reader.StateText();
  }

  // Waits until the daemon itself sees the card gone, so that the next one
  // put is a new presentation and not the same one carried on.
  void TakeAndWaitGone(TVirtualCard& card, int slot = 0) {
    card.Take();
    ASSERT_TRUE(WaitCardGone(slot));
  }

  // A wait of the test's own on the daemon, through a second reader object:
  // the card is gone when the daemon says the slot is empty.
  bool WaitCardGone(int slot) {
    const auto api = CreatePcscApi();
    if (api->EstablishContext() != IPcscApi::Success) return false;
    std::vector<IPcscApi::TReaderState> states{
        {slot == 0 ? TPcscdDaemon::Slot0 : TPcscdDaemon::Slot1, IPcscApi::StateUnaware, 0, {}}};
    for (int round = 0; round < 50; ++round) {
      if (api->GetStatusChange(states) != IPcscApi::Success) return false;
      if (states[0].EventState & IPcscApi::StateEmpty) return true;
      states[0].CurrentState = states[0].EventState & ~IPcscApi::StateChanged;
    }
    return false;
  }

  TPcscReader Reader;
  std::vector<TPcscCard> Cards;
  std::vector<std::string> Notices;
  std::vector<std::string> Failures;
  int Workings = 0;
};

TEST_F(PcscdTest, CardGivesOneEventWithItsUidAtrAndReaderAndIsNotRepeatedWhileHeld) {
  OpenAndWait();
  EXPECT_EQ(Reader.Readers(), (std::vector<std::string>{TPcscdDaemon::Slot0, TPcscdDaemon::Slot1}));
  EXPECT_EQ(Reader.StateText(),
            std::string("подключён: ") + TPcscdDaemon::Slot0 + ", " + TPcscdDaemon::Slot1);
  TVirtualCard card(Uid);
  ASSERT_TRUE(card.Put(Daemon().CardPort(0)));
  ASSERT_TRUE(PumpUntil([this] { return !Cards.empty(); }));
  EXPECT_EQ(Cards[0].Uid, Uid);
  EXPECT_EQ(Cards[0].Atr, TVirtualCard::MifareAtr);
  EXPECT_EQ(Cards[0].Reader, TPcscdDaemon::Slot0);
  // Held for 10 s: the daemon powers an idle card down meanwhile, which is
  // no new presentation.
  PumpUntil([] { return false; }, 10s);
  EXPECT_EQ(Cards.size(), 1u);
  EXPECT_EQ(card.UidRequests(), 1);
  // Taken away and put back: read again.
  TakeAndWaitGone(card);
  ASSERT_TRUE(card.Put(Daemon().CardPort(0)));
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 2; }));
  EXPECT_TRUE(Notices.empty()) << Notices[0];
}

TEST_F(PcscdTest, HundredPresentationsInARowGiveHundredEventsInOrder) {
  OpenAndWait();
  constexpr int Count = 100;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < Count; ++i) {
    std::vector<std::uint8_t> uid = Uid;
    uid.back() = static_cast<std::uint8_t>(i);
    TVirtualCard card(uid);
    ASSERT_TRUE(card.Put(Daemon().CardPort(i % 2)));
    ASSERT_TRUE(PumpUntil([&] { return Cards.size() == static_cast<std::size_t>(i) + 1; }, 5s))
        << "presentation " << i;
    TakeAndWaitGone(card, i % 2);
  }
  PumpUntil([] { return false; }, 500ms);
  ASSERT_EQ(Cards.size(), static_cast<std::size_t>(Count));
  for (int i = 0; i < Count; ++i) {
    EXPECT_EQ(Cards[i].Uid.back(), i);
    EXPECT_EQ(Cards[i].Reader, i % 2 ? TPcscdDaemon::Slot1 : TPcscdDaemon::Slot0);
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d presentations in %.1f s\n", Count, seconds);
}

TEST_F(PcscdTest, CardTakenAwayWhileAskedSendsNothingAndOneThatRefusesIsToldOnce) {
  OpenAndWait();
  {
    TVirtualCard leaving(Uid, TVirtualCard::TUidAnswer::LeaveNow);
    ASSERT_TRUE(leaving.Put(Daemon().CardPort(0)));
    ASSERT_TRUE(PumpUntil([&] { return leaving.UidRequests() == 1; }));
    TakeAndWaitGone(leaving);
  }
  for (int i = 0; i < 2; ++i) {
    TVirtualCard refusing(Uid, TVirtualCard::TUidAnswer::Refused);
    ASSERT_TRUE(refusing.Put(Daemon().CardPort(0)));
    ASSERT_TRUE(PumpUntil([&] { return refusing.UidRequests() == 1; }));
    PumpUntil([] { return false; }, 200ms);
    TakeAndWaitGone(refusing);
  }
  EXPECT_TRUE(Cards.empty());
  EXPECT_EQ(Notices, (std::vector<std::string>{"Карта на считывателе «Virtual PCD 00 00» не "
                                               "сообщила свой номер (UID): ответ 6A 81."}));
  // A good card is read, and after it a refusing one is news again.
  TVirtualCard good(Uid);
  ASSERT_TRUE(good.Put(Daemon().CardPort(0)));
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 1; }));
}

TEST_F(PcscdTest, ChosenReaderAloneIsRead) {
  OpenAndWait(TPcscdDaemon::Slot1);
  EXPECT_EQ(Reader.Readers(), std::vector<std::string>{TPcscdDaemon::Slot1});
  TVirtualCard other(Uid), chosen({0x11, 0x22, 0x33, 0x44});
  ASSERT_TRUE(other.Put(Daemon().CardPort(0)));
  PumpUntil([] { return false; }, 1s);
  EXPECT_EQ(other.UidRequests(), 0);
  ASSERT_TRUE(chosen.Put(Daemon().CardPort(1)));
  ASSERT_TRUE(PumpUntil([this] { return !Cards.empty(); }));
  PumpUntil([] { return false; }, 300ms);
  ASSERT_EQ(Cards.size(), 1u);
  EXPECT_EQ(Cards[0].Uid, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(PcscdTest, ListingNamesEveryReaderPresentAndNoneWithoutTheService) {
  EXPECT_EQ(ListPcscReaders(*CreatePcscApi()),
            (std::vector<std::string>{TPcscdDaemon::Slot0, TPcscdDaemon::Slot1}));
  Daemon().Stop();
  EXPECT_EQ(ListPcscReaders(*CreatePcscApi()), std::vector<std::string>{});
}

// pcscd 1.9.9 reads its reader configuration only at start, so the virtual
// reader cannot be plugged in later; the daemon without it shows the empty
// list (the plugging itself is shown with the scripted world).
TEST_F(PcscdTest, NoReaderIsToldAndWaitedFor) {
  Daemon().Stop();
  std::string why;
  ASSERT_TRUE(Daemon().Start(why, false)) << why;
  OpenAndWait(TPcscdDaemon::Slot0);
  EXPECT_EQ(Notices, (std::vector<std::string>{"Считыватель «Virtual PCD 00 00» не подключён. "
                                               "Карты будут читаться, когда он появится."}));
  EXPECT_EQ(Reader.StateText(), "нет считывателя «Virtual PCD 00 00», жду подключения");
  PumpUntil([] { return false; }, 300ms);
  EXPECT_TRUE(Reader.Active());
  EXPECT_TRUE(Failures.empty());
}

TEST_F(PcscdTest, ServiceStoppedIsToldAndCardsAreReadAgainOnceItIsBack) {
  // The keeper as the program keeps a reader: tried again every 2 s.
  TKeeper keeper(MainThreadClock());
  std::vector<std::string> told;
  keeper.OnRetry = [this] { Reader.Open(); };
  keeper.OnFailed = [&](const std::string& error) { told.push_back(error); };
  keeper.OnBack = [&] { told.push_back("back"); };
  Reader.OnWorking = [&] {
    ++Workings;
    keeper.Works();
  };
  Reader.OnFailed = [&](const std::string& error) { keeper.Failed(error); };
  OpenAndWait();

  Daemon().Stop();
  ASSERT_TRUE(PumpUntil([&] { return !told.empty(); }));
  EXPECT_EQ(Reader.StateText(), told[0]);
  EXPECT_EQ(told[0].rfind("Служба смарт-карт pcscd не запущена: ", 0), 0u) << told[0];
  EXPECT_NE(told[0].find("(0x8010001D)"), std::string::npos) << told[0];
  // A few retries fail quietly.
  PumpUntil([] { return false; }, 5s);
  EXPECT_EQ(told.size(), 1u);

  std::string why;
  ASSERT_TRUE(Daemon().Start(why)) << why;
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return told.size() == 2; }, 5s));
  EXPECT_EQ(told[1], "back");
  TVirtualCard card(Uid);
  ASSERT_TRUE(card.Put(Daemon().CardPort(0)));
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 1; }));
  std::printf("read again %.1f s after pcscd was back\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
  keeper.Stop();
}

}  // namespace
}  // namespace mervane
