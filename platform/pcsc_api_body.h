#pragma once

// What the two smart-card layers share: pcsc-lite and WinSCard give the same
// calls, types and result codes, so the context's handling (established,
// released, cancelled under the lock, the card connected and let go) is
// written once here. Only the calls that take or give a reader's name differ
// (pcsc-lite's UTF-8 texts, WinSCard's wide ones): each system gives them as
// TText. Include it after the system's winscard.h; the portable core never
// sees these types.
//
// TText holds:
//   using TChar;                  the character of the system's texts
//   using TNativeState;           its SCARD_READERSTATE
//   static std::string ToUtf8(const std::basic_string<TChar>&);
//   static std::basic_string<TChar> FromUtf8(const std::string&);
//   static LONG ListReaders(SCARDCONTEXT, TChar* names, DWORD* size);
//   static LONG GetStatusChange(SCARDCONTEXT, TNativeState* states, DWORD count);
//   static LONG Connect(SCARDCONTEXT, const TChar* reader, SCARDHANDLE*, DWORD* protocol);

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "pcsc/pcsc_api.h"

namespace mervane {

template <class TText>
class TPcscApiBody : public IPcscApi {
 public:
  ~TPcscApiBody() override {
    Disconnect();
    ReleaseContext();
  }

  TCode EstablishContext() override {
    SCARDCONTEXT context = 0;
    const LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (result != SCARD_S_SUCCESS) return Code(result);
    std::lock_guard lock(FContextLock);
    FContext = context;
    FHasContext = true;
    return Success;
  }

  void ReleaseContext() override {
    std::lock_guard lock(FContextLock);
    if (!FHasContext) return;
    SCardReleaseContext(FContext);
    FHasContext = false;
  }

  TCode Cancel() override {
    // Under the lock, so the context is not released while it is cancelled.
    std::lock_guard lock(FContextLock);
    return FHasContext ? Code(SCardCancel(FContext)) : InvalidHandle;
  }

  TCode ListReaders(std::vector<std::string>& readers) override {
    using TChar = typename TText::TChar;
    readers.clear();
    DWORD size = 0;
    LONG result = TText::ListReaders(FContext, nullptr, &size);
    if (result == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) return Success;
    if (result != SCARD_S_SUCCESS) return Code(result);
    std::vector<TChar> names(size);
    result = TText::ListReaders(FContext, names.data(), &size);
    if (result == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) return Success;
    if (result != SCARD_S_SUCCESS) return Code(result);
    // A list of texts, each ending in a zero, the whole ending in one more.
    for (std::size_t at = 0; at < names.size() && names[at] != TChar(0);) {
      const std::basic_string<TChar> name(&names[at]);
      at += name.size() + 1;
      readers.push_back(TText::ToUtf8(name));
    }
    return Success;
  }

  TCode GetStatusChange(std::vector<TReaderState>& states) override {
    std::vector<std::basic_string<typename TText::TChar>> names(states.size());
    std::vector<typename TText::TNativeState> native(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
      names[i] = TText::FromUtf8(states[i].Reader);
      native[i].szReader = names[i].c_str();
      native[i].dwCurrentState = states[i].CurrentState;
    }
    const LONG result =
        TText::GetStatusChange(FContext, native.data(), static_cast<DWORD>(native.size()));
    if (result != SCARD_S_SUCCESS) return Code(result);
    for (std::size_t i = 0; i < states.size(); ++i) {
      states[i].EventState = static_cast<std::uint32_t>(native[i].dwEventState);
      const std::size_t atr = std::min<std::size_t>(native[i].cbAtr, sizeof native[i].rgbAtr);
      states[i].Atr.assign(native[i].rgbAtr, native[i].rgbAtr + atr);
    }
    return Success;
  }

  TCode Connect(const std::string& reader) override {
    Disconnect();
    DWORD protocol = 0;
    const LONG result =
        TText::Connect(FContext, TText::FromUtf8(reader).c_str(), &FCard, &protocol);
    if (result != SCARD_S_SUCCESS) return Code(result);
    FConnected = true;
    FProtocol = protocol;
    return Success;
  }

  TCode Transmit(const std::vector<std::uint8_t>& command,
                 std::vector<std::uint8_t>& response) override {
    // The longest short answer: 256 data bytes and the status word.
    response.resize(258);
    DWORD size = static_cast<DWORD>(response.size());
    const SCARD_IO_REQUEST send{FProtocol, sizeof(SCARD_IO_REQUEST)};
    const LONG result =
        SCardTransmit(FCard, &send, command.data(), static_cast<DWORD>(command.size()), nullptr,
                      response.data(), &size);
    response.resize(result == SCARD_S_SUCCESS ? std::min<std::size_t>(size, response.size()) : 0);
    return Code(result);
  }

  TCode Disconnect() override {
    if (!FConnected) return Success;
    FConnected = false;
    return Code(SCardDisconnect(FCard, SCARD_LEAVE_CARD));
  }

 private:
  static TCode Code(LONG result) { return static_cast<TCode>(result); }

  std::mutex FContextLock;
  SCARDCONTEXT FContext = 0;
  bool FHasContext = false;
  SCARDHANDLE FCard = 0;
  bool FConnected = false;
  DWORD FProtocol = 0;
};

}  // namespace mervane
