// The smart-card layer on Windows: WinSCard, part of the system. The wide
// functions, so that a reader's name reaches the user as the system spells it.

#include "pcsc/pcsc_api.h"

#include <windows.h>
#include <winscard.h>

#include <algorithm>
#include <mutex>

#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

IPcscApi::TCode Code(LONG result) {
  return static_cast<IPcscApi::TCode>(result);
}

class TWinScardApi : public IPcscApi {
 public:
  ~TWinScardApi() override {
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
    readers.clear();
    DWORD size = 0;
    LONG result = SCardListReadersW(FContext, nullptr, nullptr, &size);
    if (result == LONG(SCARD_E_NO_READERS_AVAILABLE)) return Success;
    if (result != SCARD_S_SUCCESS) return Code(result);
    std::vector<wchar_t> names(size);
    result = SCardListReadersW(FContext, nullptr, names.data(), &size);
    if (result == LONG(SCARD_E_NO_READERS_AVAILABLE)) return Success;
    if (result != SCARD_S_SUCCESS) return Code(result);
    // A list of texts, each ending in a zero, the whole ending in one more.
    for (std::size_t at = 0; at < names.size() && names[at] != L'\0';) {
      std::wstring name(&names[at]);
      at += name.size() + 1;
      readers.push_back(WideToUtf8(name));
    }
    return Success;
  }

  TCode GetStatusChange(std::vector<TReaderState>& states) override {
    std::vector<std::wstring> names(states.size());
    std::vector<SCARD_READERSTATEW> native(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
      names[i] = Utf8ToWide(states[i].Reader);
      native[i].szReader = names[i].c_str();
      native[i].dwCurrentState = states[i].CurrentState;
    }
    const LONG result =
        SCardGetStatusChangeW(FContext, INFINITE, native.data(), static_cast<DWORD>(native.size()));
    if (result != SCARD_S_SUCCESS) return Code(result);
    for (std::size_t i = 0; i < states.size(); ++i) {
      states[i].EventState = native[i].dwEventState;
      const std::size_t atr = std::min<std::size_t>(native[i].cbAtr, sizeof native[i].rgbAtr);
      states[i].Atr.assign(native[i].rgbAtr, native[i].rgbAtr + atr);
    }
    return Success;
  }

  TCode Connect(const std::string& reader) override {
    Disconnect();
    DWORD protocol = 0;
    const LONG result = SCardConnectW(FContext, Utf8ToWide(reader).c_str(), SCARD_SHARE_SHARED,
                                      SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &FCard, &protocol);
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
  std::mutex FContextLock;
  SCARDCONTEXT FContext = 0;
  bool FHasContext = false;
  SCARDHANDLE FCard = 0;
  bool FConnected = false;
  DWORD FProtocol = 0;
};

}  // namespace

std::unique_ptr<IPcscApi> CreatePcscApi() {
  return std::make_unique<TWinScardApi>();
}

std::string PcscErrorText(IPcscApi::TCode code) {
  return WindowsErrorText(code);
}

std::string PcscServiceName() {
  return "«Смарт-карта» (SCardSvr)";
}

}  // namespace mervane
