// The watcher and the reader over a scripted PC/SC world: the rules of a
// presentation, the readers' comings and goings and the service's failures,
// the same on every system (this is how the Windows build is tested: Wine has
// no working WinSCard).

#include <gtest/gtest.h>

#include <chrono>

#include "pcsc/pcsc_reader.h"
#include "tests/pcsc/fake_pcsc_api.h"
#include "tests/support/test_main_thread.h"

namespace mervane {
namespace {

using test::PumpUntil;
using test::TFakePcscWorld;
using namespace std::chrono_literals;

constexpr const char* ReaderA = "ACS ACR122U PICC Interface 0";
constexpr const char* ReaderB = "OMNIKEY 5022 CL 0";

class PcscWatcherTest : public testing::Test {
 protected:
  PcscWatcherTest() : Reader([this] { return World->Api(); }) {
    Reader.OnCard = [this](const TPcscCard& card) { Cards.push_back(card); };
    Reader.OnNotice = [this](const std::string& text) { Notices.push_back(text); };
    Reader.OnWorking = [this] { ++Workings; };
    Reader.OnFailed = [this](const std::string& error) { Failures.push_back(error); };
  }

  // Opens the reader and waits until its watcher sleeps.
  void OpenAndSettle(const std::string& device = "") {
    Reader.Device = device;
    Reader.Open();
    ASSERT_TRUE(PumpUntil([this] { return Workings > 0; }));
    Settle();
  }
  // Lets the watcher take in what changed and fall asleep again, and the
  // main thread run what it posted.
  void Settle() {
    PumpUntil([] { return false; }, 30ms);
    ASSERT_TRUE(PumpUntil([this] { return World->Waiting(); }));
    PumpUntil([] { return false; }, 10ms);
  }

  std::shared_ptr<TFakePcscWorld> World = std::make_shared<TFakePcscWorld>();
  TPcscReader Reader;
  std::vector<TPcscCard> Cards;
  std::vector<std::string> Notices;
  std::vector<std::string> Failures;
  int Workings = 0;
};

TEST_F(PcscWatcherTest, EachPresentationIsReadOnceAndACardLeftIsNotRepeated) {
  World->Plug(ReaderA);
  OpenAndSettle();
  World->Put(ReaderA);
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 1; }));
  EXPECT_EQ(Cards[0].Reader, ReaderA);
  EXPECT_EQ(Cards[0].Uid, TFakePcscWorld::TCard().Uid);
  EXPECT_EQ(Cards[0].Atr, TFakePcscWorld::TCard().Atr);
  // Other readers come and go while the card stays: it is not read again.
  World->Plug(ReaderB);
  Settle();
  World->Unplug(ReaderB);
  Settle();
  EXPECT_EQ(Cards.size(), 1u);
  EXPECT_EQ(World->Connects(), 1);
  // Taken away and put back between two looks: the count tells it.
  World->TakeAndPut(ReaderA);
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 2; }));
  World->Take(ReaderA);
  Settle();
  World->Put(ReaderA);
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 3; }));
  Settle();
  EXPECT_EQ(Cards.size(), 3u);
}

TEST_F(PcscWatcherTest, CardAlreadyOnTheReaderWhenWatchingBeginsIsNotRead) {
  World->Plug(ReaderA);
  World->Put(ReaderA);
  OpenAndSettle();
  EXPECT_EQ(World->Connects(), 0);
  World->Take(ReaderA);
  Settle();
  World->Put(ReaderA);
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 1; }));
}

TEST_F(PcscWatcherTest, CardsThatGiveNoUid) {
  struct TCase {
    const char* Name;
    TFakePcscWorld::TCard Card;
    const char* Told;  // null: nothing told, nothing sent
  };
  auto card = [](auto change) {
    TFakePcscWorld::TCard made;
    change(made);
    return made;
  };
  const std::vector<TCase> cases{
      {"taken away before the answer",
       card([](auto& c) { c.TransmitResult = IPcscApi::RemovedCard; }), nullptr},
      {"taken away before the connection",
       card([](auto& c) { c.ConnectResult = IPcscApi::NoSmartcard; }), nullptr},
      {"refuses the request", card([](auto& c) {
         c.Answer = {0x6A, 0x81};
       }),
       "Карта на считывателе «ACS ACR122U PICC Interface 0» не сообщила свой номер (UID): "
       "ответ 6A 81."},
      {"answers success without a UID", card([](auto& c) {
         c.Answer = {0x90, 0x00};
       }),
       "ответ 90 00."},
      {"breaks the answer off", card([](auto& c) { c.BrokenOff = true; }), nullptr},
      {"does not answer", card([](auto& c) { c.Mute = true; }), "0x80100066"},
      {"held by another program",
       card([](auto& c) { c.ConnectResult = IPcscApi::SharingViolation; }), "0x8010000B"},
  };
  World->Plug(ReaderA);
  OpenAndSettle();
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    Notices.clear();
    World->Put(ReaderA, test.Card);
    Settle();
    World->Take(ReaderA);
    Settle();
    EXPECT_TRUE(Cards.empty());
    if (!test.Told) {
      EXPECT_TRUE(Notices.empty());
      continue;
    }
    ASSERT_EQ(Notices.size(), 1u);
    EXPECT_NE(Notices[0].find(test.Told), std::string::npos) << Notices[0];
    // Told once: the next such card is quiet, until a card was read.
    World->Put(ReaderA, test.Card);
    Settle();
    World->Take(ReaderA);
    Settle();
    EXPECT_EQ(Notices.size(), 1u);
    World->Put(ReaderA);
    ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 1; }));
    World->Take(ReaderA);
    Settle();
    Cards.clear();
  }
}

TEST_F(PcscWatcherTest, ReadersPluggedInAndOutAreToldOnceEach) {
  OpenAndSettle();
  EXPECT_EQ(Notices,
            std::vector<std::string>{
                "Нет ни одного считывателя PC/SC. Карты будут читаться, когда он появится."});
  EXPECT_EQ(Reader.StateText(), "нет считывателя PC/SC, жду подключения");
  World->Plug(ReaderA);
  Settle();
  World->Plug(ReaderB);
  Settle();
  EXPECT_EQ(Reader.StateText(), std::string("подключён: ") + ReaderA + ", " + ReaderB);
  World->Unplug(ReaderA);
  Settle();
  World->Plug(ReaderA);
  Settle();
  World->Put(ReaderA);
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 1; }));
  EXPECT_EQ(Notices,
            (std::vector<std::string>{
                "Нет ни одного считывателя PC/SC. Карты будут читаться, когда он появится.",
                "Считыватель «ACS ACR122U PICC Interface 0» подключён.",
                "Считыватель «ACS ACR122U PICC Interface 0» отключён. Подключение "
                "восстановится, когда он появится.",
                "Считыватель «ACS ACR122U PICC Interface 0» подключён."}));
}

TEST_F(PcscWatcherTest, ChosenReaderAloneIsWatched) {
  World->Plug(ReaderA);
  OpenAndSettle(ReaderB);
  EXPECT_EQ(Notices, std::vector<std::string>{"Считыватель «OMNIKEY 5022 CL 0» не подключён. "
                                              "Карты будут читаться, когда он появится."});
  World->Put(ReaderA);
  Settle();
  EXPECT_EQ(World->Connects(), 0);
  World->Plug(ReaderB);
  Settle();
  World->Put(ReaderB);
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 1; }));
  EXPECT_EQ(Cards[0].Reader, ReaderB);
  EXPECT_EQ(Notices.back(), "Считыватель «OMNIKEY 5022 CL 0» подключён.");
}

TEST_F(PcscWatcherTest, ServiceFailures) {
  // No service at the start: told through OnFailed, and no watcher stays.
  World->StopService();
  Reader.Open();
  ASSERT_TRUE(PumpUntil([this] { return !Failures.empty(); }));
  EXPECT_EQ(Failures[0].rfind("Служба смарт-карт ", 0), 0u) << Failures[0];
  EXPECT_NE(Failures[0].find("0x8010001D"), std::string::npos) << Failures[0];
  EXPECT_FALSE(Reader.Active());
  EXPECT_EQ(Reader.StateText(), Failures[0]);
  // Back: opening again works.
  World->StartService();
  World->Plug(ReaderA);
  OpenAndSettle();
  EXPECT_EQ(Reader.StateText(), std::string("подключён: ") + ReaderA);
  // The service goes while the watcher sleeps.
  World->StopService(IPcscApi::ServiceStopped);
  ASSERT_TRUE(PumpUntil([this] { return Failures.size() == 2; }));
  EXPECT_NE(Failures[1].find("0x8010001E"), std::string::npos) << Failures[1];
  // A service that refuses calls on its way out, then is gone: told as gone.
  World->StartService();
  OpenAndSettle();
  World->StopService(IPcscApi::SecurityViolation);
  ASSERT_TRUE(PumpUntil([this] { return Failures.size() == 3; }));
  EXPECT_NE(Failures[2].find("0x8010001D"), std::string::npos) << Failures[2];
  // Another failure of the API is named as such.
  World->StartService();
  World->RefuseContexts(0x80100004);
  Reader.Open();
  ASSERT_TRUE(PumpUntil([this] { return Failures.size() == 4; }));
  EXPECT_EQ(Failures[3].rfind("Считыватели PC/SC недоступны: ", 0), 0u) << Failures[3];
}

TEST_F(PcscWatcherTest, ServiceThatRestartsAtOnceIsFollowedWithoutAFailure) {
  World->Plug(ReaderA);
  OpenAndSettle();
  const int contexts = World->Contexts();
  World->RestartService(IPcscApi::ServiceStopped);
  Settle();
  EXPECT_EQ(World->Contexts(), contexts + 1);
  World->Put(ReaderA);
  ASSERT_TRUE(PumpUntil([this] { return Cards.size() == 1; }));
  EXPECT_TRUE(Failures.empty());
}

TEST_F(PcscWatcherTest, IdleWatcherSleepsAndCloseEndsIt) {
  World->Plug(ReaderA);
  OpenAndSettle();
  const int waits = World->Waits();
  PumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(World->Waits(), waits);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Reader.Close());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(Reader.Active());
  EXPECT_EQ(Reader.StateText(), "не запущен");
  // Nothing reaches the closed reader.
  World->Put(ReaderA);
  PumpUntil([] { return false; }, 50ms);
  EXPECT_TRUE(Cards.empty());
}

TEST_F(PcscWatcherTest, CloseRightAfterOpenEndsTheWatcher) {
  // A stop that comes before the watcher waits is not lost.
  World->Plug(ReaderA);
  for (int i = 0; i < 20; ++i) {
    Reader.Open();
    EXPECT_TRUE(Reader.Close());
  }
}

}  // namespace
}  // namespace mervane
