// The server's loop: one thread that owns the listening socket, every
// handshake and every open connection, and waits on all of them at once.
#include <algorithm>
#include <climits>

#include "threads/os_thread.h"
#include "websocket/server_handshake.h"
#include "websocket/websocket_server.h"

namespace mervane {

namespace sys = socket_system;

namespace {
// A wait the system refused (no memory for its list) is tried again after
// this pause instead of at once; so is accepting after it failed (no
// descriptor left), so that a failure is not reported in a tight loop.
constexpr unsigned FailedWaitPauseMs = 50;
constexpr std::chrono::milliseconds AcceptPause{50};
// While the server stops, the close frames are written in waits this long.
constexpr int GoingAwayTurnMs = 10;

using TClock = std::chrono::steady_clock;

// Timers need no millisecond precision (30 s pings, 10 s stalls): the loop
// wakes for them on a grid of this step, so that the timers of many
// connections fall due in one turn instead of a turn each.
constexpr std::chrono::milliseconds TimerGrain{250};

TClock::time_point OnGrid(TClock::time_point at) {
  const auto grain = std::chrono::duration_cast<TClock::duration>(TimerGrain);
  if (at >= TClock::time_point::max() - grain) return at;
  const auto since = at.time_since_epoch();
  return TClock::time_point(((since + grain - TClock::duration(1)) / grain) * grain);
}

// The wait until at, in whole milliseconds rounded up (a wait that ends early
// would only turn once more for nothing); -1 for no deadline.
int MsUntil(TClock::time_point at, TClock::time_point now) {
  if (at == TClock::time_point::max()) return -1;
  if (at <= now) return 0;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now);
  return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

}  // namespace

TWebSocketServer::TWebSocketServer(std::string bindAddress, std::string bindPort)
    : TCustomServer(std::move(bindAddress), std::move(bindPort)),
      FLink(std::make_shared<TLoopLink>()) {}

TWebSocketServer::~TWebSocketServer() = default;

void TWebSocketServer::StopThread() {
  if (Terminated()) return;
  Terminate();
  FLink->Wake();
}

void TWebSocketServer::Raise(std::function<void(TWebSocketServer& self)> event) {
  FLink->Deliver([self = std::static_pointer_cast<TWebSocketServer>(shared_from_this()),
                  event = std::move(event)] {
    if (self->Terminated()) return;
    try {
      event(*self);
    } catch (...) {
      // A handler of the program that raised: nothing here can tell it more.
    }
  });
}

void TWebSocketServer::ReportError(const TTcpSocket& socket) {
  if (socket.LastError() == 0 || !OnSocketError) return;
  Raise([report = socket.Report()](TWebSocketServer& self) {
    if (self.OnSocketError) self.OnSocketError(self, *report);
  });
}

bool TWebSocketServer::SetUp() {
  // Every client costs a descriptor: the connections get what the limit
  // leaves after the agent's own, the unknown owners' and the waits'.
  const int limit = sys::DescriptorLimit();
  int allowed = MaxConnectionsCount;
  if (limit >= 0) {
    const int reserve = std::min(
        OwnDescriptors + std::max(UnknownOwnerBudget, 0) + std::max(MostAsking, 0), limit / 2);
    allowed = allowed < 0 ? limit - reserve : std::min(allowed, limit - reserve);
  }
  FAllowed.store(allowed);
  FSocket = std::make_unique<TTcpSocket>();
  std::string errorText;
  const int error = OpenListener(
      *FSocket, [this](TTcpSocket& socket) { ReportError(socket); }, errorText);
  if (error == 0)
    FLoopback = ListensOnLoopback(FSocket->LocalAddress());
  else
    FSocket.reset();
  if (OnListenResult)
    Raise([error, errorText](TWebSocketServer& self) {
      if (self.OnListenResult) self.OnListenResult(self, error, errorText);
    });
  return error == 0;
}

void TWebSocketServer::Execute() {
  FLink->SetLoopThread();
  SetUp();
  FLink->PostGathered();
  while (!Terminated()) {
    Turn();
    FLink->PostGathered();
  }
  Stopping();
  FLink->PostGathered();
}

void TWebSocketServer::TakeInbox() {
  FLink->TakeInbox(FTaken);
  for (TLoopMessage& message : FTaken) Take(message);
  FTaken.clear();
}

void TWebSocketServer::Take(TLoopMessage& message) {
  auto find = [this](std::uint64_t id, THandshake::TState state) -> THandshake* {
    for (const auto& handshake : FHandshakes)
      if (handshake->Id == id && handshake->State == state) return handshake.get();
    return nullptr;
  };
  if (auto* broadcast = std::get_if<TBroadcastMessage>(&message)) {
    SendToAll(*broadcast);
  } else if (auto* send = std::get_if<TSendMessage>(&message)) {
    try {
      send->To->SendEncoded(send->Frame);
    } catch (...) {
      send->To->StopThread();  // no memory for its queue: this client only
    }
  } else if (auto* stop = std::get_if<TStopMessage>(&message)) {
    stop->Of->StopThread();
  } else if (auto* answer = std::get_if<TAnswerMessage>(&message)) {
    THandshake* handshake = find(answer->Id, THandshake::TState::Asking);
    if (!handshake) return;  // it ended meanwhile
    handshake->Leave = nullptr;
    // The lists as the answer left them: a refusal the user gave meanwhile
    // through the settings window counts too.
    Decided(*handshake, DecideAdmission(handshake->Asked, RulesNow(), answer->Answer));
  } else if (auto* verdict = std::get_if<TVerdictMessage>(&message)) {
    if (THandshake* handshake = find(verdict->Id, THandshake::TState::AwaitingMain))
      MainDecided(*handshake, *verdict);
  }
}

TWebSocketServer::TTaken TWebSocketServer::Taken() {
  TTaken taken;
  taken.Slots = RegisteredCount();
  for (const auto& handshake : FHandshakes) {
    if (handshake->State == THandshake::TState::Asking)
      ++taken.Asking;
    else if (!handshake->TakesSlot())
      continue;
    else if (handshake->UnknownOwner)
      ++taken.UnknownOwners;
    else
      ++taken.Slots;
  }
  return taken;
}

void TWebSocketServer::Accept() {
  TTcpSocket& listener = *FSocket;
  TTaken taken = Taken();
  const int allowed = FAllowed.load();
  const TAdmissionRules rules = RulesNow();
  // With the rule on, the owner is known before a byte is read: another
  // account's client never holds a slot, a descriptor or a wait.
  const bool sameUser = rules.AdminSameUser.value_or(rules.SameUser);
  // Until nothing waits: the listen backlog bounds how many that can be.
  while (!Terminated()) {
    // Set up as a connection only once it is kept: a flood of clients
    // closed at once costs as few system calls as can be.
    TSocketHandle handle = listener.Accept(false);
    if (listener.LastError() == sys::ErrWouldBlock) break;
    if (listener.LastError() != 0) {
      if (listener.LastError() == sys::ErrTooManyFiles)
        TellOutOfDescriptors();
      else
        ReportError(listener);
      FAcceptPausedUntil = TClock::now() + AcceptPause;
      break;
    }
    const auto now = TClock::now();
    FOwnerProbe.Attach(handle);
    TPeerOwner owner;
    if (sameUser) owner = FindPeerOwner(FOwnerProbe);
    FOwnerProbe.Release();
    if (sameUser) {
      if (owner.Kind == TPeerOwnerKind::OtherUser) {
        // Closed at once, with a reset: nothing of it is kept.
        sys::Close(handle, true);
        Note(TNoteKind::OtherAccount, owner.Account, now);
        continue;
      }
    }
    const bool unknown = sameUser && owner.Kind == TPeerOwnerKind::Unknown;
    if (unknown) {
      // Told either way: why the owner is not known.
      Note(TNoteKind::UnknownOwner, owner.Account, now);
      if (taken.UnknownOwners >= static_cast<std::size_t>(std::max(UnknownOwnerBudget, 0))) {
        sys::Close(handle, true);
        continue;
      }
    } else if (allowed >= 0 && taken.Slots >= static_cast<std::size_t>(allowed)) {
      // Past the limit the client is closed at once: the agent would only
      // run out of descriptors and fail everybody.
      sys::Close(handle, true);
      Note(TNoteKind::PastTheCap, {}, now);
      continue;
    }
    std::unique_ptr<TTcpSocket> accepted;
    try {
      accepted = std::make_unique<TTcpSocket>();
      sys::ConfigureAccepted(handle);
      accepted->Attach(handle, FOwnerProbe);
      auto handshake =
          std::make_unique<THandshake>(++FLastHandshakeId, std::move(accepted),
                                       now + std::chrono::milliseconds(HandshakeTimeoutMs));
      handshake->Owner = std::move(owner);
      handshake->OwnerLooked = sameUser;
      handshake->UnknownOwner = unknown;
      FHandshakes.push_back(std::move(handshake));
      ++(unknown ? taken.UnknownOwners : taken.Slots);
    } catch (...) {
      // One client that cannot be taken (no memory) is closed and reported;
      // accepting goes on.
      const int code = FailureCode(std::current_exception());
      if (accepted && accepted->Socket() == handle) {
        accepted->Abort();
        accepted->Fail(code);
        ReportError(*accepted);
      } else {
        sys::Close(handle, true);
        listener.Fail(code);
        ReportError(listener);
        listener.Fail(0);
      }
    }
  }
}

void TWebSocketServer::TellOutOfDescriptors() {
  if (FToldOutOfDescriptors) return;
  FToldOutOfDescriptors = true;
  const int limit = sys::DescriptorLimit();
  Tell("Веб-сокет не принимает подключения: слишком много открытых файлов" +
       (limit >= 0 ? ": предел " + std::to_string(limit) : std::string()));
}

void TWebSocketServer::Tell(const std::string& text) {
  if (!OnNotice) return;
  try {
    OnNotice(text);
  } catch (...) {
    // Only a note: nothing here can tell it more.
  }
}

namespace {

// The noun after a number, as Russian wants it: 1 подключение, 2 подключения,
// 5 подключений (forms: one, few, many).
const char* Counted(std::size_t n, const char* one, const char* few, const char* many) {
  const std::size_t tens = n % 100, units = n % 10;
  if (tens >= 11 && tens <= 14) return many;
  if (units == 1) return one;
  if (units >= 2 && units <= 4) return few;
  return many;
}

// Different texts counted apart at most; the rest are counted together.
constexpr std::size_t MostNoteKeys = 16;

}  // namespace

std::string TWebSocketServer::NoteText(TNoteKind kind, const std::string& key,
                                       std::size_t count) const {
  const std::string n = std::to_string(count);
  switch (kind) {
    case TNoteKind::OtherAccount:
      return (count == 1 ? "Отклонено подключение"
                         : "Отклонено " + n + " " +
                               Counted(count, "подключение", "подключения", "подключений")) +
             " учётной записи " + (key.empty() ? "(других учётных записей)" : key);
    case TNoteKind::UnknownOwner:
      return (count == 1 ? "Не найден владелец подключения"
                         : "Не найден владелец " + n + " " +
                               Counted(count, "подключения", "подключений", "подключений")) +
             ": " + key;
    case TNoteKind::PastTheCap:
      return (count == 1 ? "Закрыто подключение"
                         : "Закрыто " + n + " " +
                               Counted(count, "подключение", "подключения", "подключений")) +
             ": заняты все " + std::to_string(FAllowed.load()) + " мест веб-сокета";
  }
  return {};
}

void TWebSocketServer::Note(TNoteKind kind, const std::string& key, TClock::time_point now) {
  if (!OnNotice) return;
  if (FNotesDue == TClock::time_point::max()) {
    // The first after a quiet time is told at once; the others wait.
    Tell(NoteText(kind, key, 1));
    FNotesDue = now + std::chrono::milliseconds(NoticeIntervalMs);
    return;
  }
  for (TNoteCount& note : FNotes) {
    if (note.Kind == kind && note.Key == key) {
      ++note.Count;
      return;
    }
  }
  if (FNotes.size() < MostNoteKeys) {
    FNotes.push_back({kind, key, 1});
    return;
  }
  // Too many different texts: the last one stands for the rest.
  ++FNotes.back().Count;
}

void TWebSocketServer::TellNotes(TClock::time_point now) {
  if (now < FNotesDue) return;
  // Nothing counted since the last: quiet again, no timer.
  FNotesDue = FNotes.empty() ? TClock::time_point::max()
                             : now + std::chrono::milliseconds(NoticeIntervalMs);
  for (const TNoteCount& note : FNotes) Tell(NoteText(note.Kind, note.Key, note.Count));
  FNotes.clear();
}

void TWebSocketServer::DropDoneHandshakes(TClock::time_point now) {
  std::size_t freed = 0;
  std::erase_if(FHandshakes, [&freed](const auto& h) {
    if (h->State != THandshake::TState::Done) return false;
    freed += h->Footprint();
    return true;
  });
  Released(freed, now);
}

namespace {
// A release this large (a flood's heads gone) gives memory back.
constexpr std::size_t LargeRelease = 1 << 20;
// What a connection holds besides its queue, about.
constexpr std::size_t ConnectionFootprint = 4096;
}  // namespace

void TWebSocketServer::Released(std::size_t bytes, TClock::time_point now) {
  FReleased += bytes;
  // Armed by the release itself; releases that follow ride along.
  if (FReleased >= LargeRelease && FReturnMemoryAt == TClock::time_point::max())
    FReturnMemoryAt = now + std::chrono::milliseconds(ReturnMemoryAfterMs);
}

void TWebSocketServer::ReturnMemoryWhenDue(TClock::time_point now) {
  if (now < FReturnMemoryAt) return;
  FReturnMemoryAt = TClock::time_point::max();
  FReleased = 0;
  sys::ReturnFreeMemory();
}

void TWebSocketServer::StepHandshakeSafely(THandshake& handshake, unsigned found,
                                           TClock::time_point now) {
  try {
    StepHandshake(handshake, found, now);
  } catch (...) {
    // Admitting this client failed (no memory, a hook that raised): it is
    // closed and reported; the others go on.
    handshake.Peer().Fail(FailureCode(std::current_exception()));
    ReportError(handshake.Peer());
    handshake.Peer().Abort();
    if (handshake.Leave) handshake.Leave();
    handshake.Leave = nullptr;
    handshake.State = THandshake::TState::Done;
  }
}

void TWebSocketServer::Turn() {
  FLink->TakeWake();
  TakeInbox();
  TClock::time_point now = TClock::now();
  DropDoneHandshakes(now);
  TellNotes(now);
  ReturnMemoryWhenDue(now);

  // The notes and the memory's return wait for nothing else: each is armed
  // only by what it is about.
  TClock::time_point next = std::min(FNotesDue, FReturnMemoryAt);
  bool ready = false;
  FWatches.clear();
  // The listener's watch first, then one per handshake, then the
  // connections' (those that wait for something).
  const bool listening = FSocket && now >= FAcceptPausedUntil;
  if (listening) FWatches.push_back({FSocket->Socket(), true, false, 0});
  if (FSocket && !listening) next = std::min(next, FAcceptPausedUntil);
  constexpr std::size_t NoWatch = static_cast<std::size_t>(-1);
  const std::size_t handshakes = FHandshakes.size();
  std::vector<std::size_t>& handshakeWatch = FHandshakeWatch;
  handshakeWatch.assign(handshakes, NoWatch);
  for (std::size_t i = 0; i < handshakes; ++i) {
    using enum THandshake::TState;
    THandshake& handshake = *FHandshakes[i];
    // One waiting for the main thread waits for nothing else.
    if (handshake.State == AwaitingMain) continue;
    handshakeWatch[i] = FWatches.size();
    const bool write = handshake.State == Answering;
    FWatches.push_back({handshake.Peer().Socket(), !write, write, 0});
    next = std::min(next, handshake.Deadline);
  }
  const std::size_t served = FServed.size();
  std::vector<TWebSocketCustomConnection::TInterest>& interests = FInterests;
  interests.assign(served, {});
  std::vector<std::size_t>& watchOf = FConnectionWatch;
  watchOf.assign(served, NoWatch);
  for (std::size_t i = 0; i < served; ++i) {
    try {
      interests[i] = FServed[i]->Interest(now);
    } catch (...) {
      EndConnection(std::move(FServed[i]), std::current_exception());
      continue;
    }
    ready = ready || interests[i].Now;
    next = std::min(next, OnGrid(interests[i].Deadline));
    if (interests[i].Read || interests[i].Write) {
      watchOf[i] = FWatches.size();
      FWatches.push_back({FServed[i]->Socket->Socket(), interests[i].Read, interests[i].Write, 0});
    }
  }

  // What the inbox raised goes now, not after the wait.
  FLink->PostGathered();
  bool woken = false;
  if (FLink->Waiter().WaitMany(FWatches, ready ? 0 : MsUntil(next, now), woken) != 0) {
    SleepMs(FailedWaitPauseMs);
    for (auto& watch : FWatches) watch.Found = 0;
  }
  if (Terminated()) return;

  now = TClock::now();
  // Handshakes before accepting: Accept adds new ones at the end, with no
  // watch yet.
  for (std::size_t i = 0; i < handshakes; ++i) {
    if (handshakeWatch[i] == NoWatch) continue;
    THandshake& handshake = *FHandshakes[i];
    StepHandshakeSafely(handshake, FWatches[handshakeWatch[i]].Found, now);
  }
  // Connections that joined above were added at the end; their turn is next.
  for (std::size_t i = 0; i < served; ++i) {
    if (!FServed[i]) continue;  // ended above
    const unsigned found = watchOf[i] == NoWatch ? 0 : FWatches[watchOf[i]].Found;
    if (found == 0 && !interests[i].Now && interests[i].Deadline > now) continue;
    try {
      if (!FServed[i]->Serve(found)) EndConnection(std::move(FServed[i]), nullptr);
    } catch (...) {
      EndConnection(std::move(FServed[i]), std::current_exception());
    }
  }
  std::erase_if(FServed, [](const auto& connection) { return !connection; });
  DropDoneHandshakes(now);
  if (listening && (FWatches[0].Found & sys::WaitReadable)) {
    const std::size_t known = FHandshakes.size();
    Accept();
    // A client sends its request right after connecting: it is often there
    // already, and read now instead of a turn later.
    for (std::size_t i = known; i < FHandshakes.size(); ++i) {
      StepHandshakeSafely(*FHandshakes[i], sys::WaitReadable, now);
    }
  }
}

void TWebSocketServer::SendToAll(const TBroadcastMessage& broadcast) {
  for (const auto& connection : FServed) {
    if (!connection || connection->Closed()) continue;
    const bool chosen = !broadcast.Protocol.empty() && connection->Protocol == broadcast.Protocol;
    const TItem& frame = chosen ? broadcast.Chosen : broadcast.Frame;
    if (!frame) continue;
    try {
      connection->SendEncoded(frame);
    } catch (...) {
      connection->StopThread();  // no memory for its queue: this client only
    }
  }
}

void TWebSocketServer::EndConnection(std::shared_ptr<TWebSocketCustomConnection> connection,
                                     std::exception_ptr failure) {
  try {
    connection->StopThread();
    connection->CloseSending();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) connection->Socket->Abort();
  connection->Socket->CloseSocket();
  if (LeaveRegistry(*connection)) {
    Raise([connection](TWebSocketServer& self) {
      if (self.OnBeforeRemoveConnection) self.OnBeforeRemoveConnection(self, *connection);
      if (self.OnAfterRemoveConnection) self.OnAfterRemoveConnection(self, *connection);
    });
  }
  Released(ConnectionFootprint, TClock::now());
}

void TWebSocketServer::Stopping() {
  // Handshakes end at once; none joins any more.
  for (auto& handshake : FHandshakes) {
    if (handshake->Leave) handshake->Leave();
    if (handshake->State != THandshake::TState::Done) handshake->Peer().Abort();
  }
  FHandshakes.clear();
  FSocket.reset();

  // Every open connection says "going away", and the loop writes what the
  // sockets do not take at once, for GoingAwayMs at most.
  for (const auto& connection : FServed) connection->GoAway();
  const auto deadline = TClock::now() + std::chrono::milliseconds(GoingAwayMs);
  for (;;) {
    FWatches.clear();
    std::vector<TWebSocketCustomConnection*> going;
    for (const auto& connection : FServed) {
      if (!connection->GoingAway()) continue;
      going.push_back(connection.get());
      FWatches.push_back({connection->Socket->Socket(), false, true, 0});
    }
    const auto now = TClock::now();
    if (going.empty() || now >= deadline) break;
    bool woken = false;
    if (FLink->Waiter().WaitMany(FWatches, std::min(GoingAwayTurnMs, MsUntil(deadline, now)),
                                 woken) != 0) {
      SleepMs(FailedWaitPauseMs);
      continue;
    }
    for (std::size_t i = 0; i < going.size(); ++i) {
      if (!(FWatches[i].Found & sys::WaitWritable)) continue;
      try {
        going[i]->FlushQueue();
      } catch (...) {
        going[i]->Socket->Abort();
      }
    }
  }
  for (auto& connection : FServed) EndConnection(std::move(connection), nullptr);
  FServed.clear();
  SetListening(0, "");
}

void TWebSocketServer::BroadcastText(const std::string& text, bool final, bool rsv1, bool rsv2,
                                     bool rsv3) {
  auto frame = std::make_shared<const TEncodedFrame>(EncodeFrame(TFrame{
      .Final = final, .Rsv1 = rsv1, .Rsv2 = rsv2, .Rsv3 = rsv3, .Code = OpText, .Data = text}));
  if (!Terminated()) FLink->Hand(TBroadcastMessage{std::move(frame), {}, nullptr});
}

void TWebSocketServer::BroadcastByProtocol(const std::string& protocol, const std::string& chosen,
                                           const std::string& others) {
  auto encode = [](const std::string& text) -> TItem {
    if (text.empty()) return nullptr;
    return std::make_shared<const TEncodedFrame>(
        EncodeFrame(TFrame{.Final = true, .Code = OpText, .Data = text}));
  };
  if (!Terminated()) FLink->Hand(TBroadcastMessage{encode(others), protocol, encode(chosen)});
}

}  // namespace mervane
