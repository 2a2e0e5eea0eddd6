// The smart-card layer on Windows: WinSCard, part of the system. The wide
// functions, so that a reader's name reaches the user as the system spells it.

#include "pcsc/pcsc_api.h"

#include <windows.h>
#include <winscard.h>

#include "platform/pcsc_api_body.h"
#include "platform/win32/wide_text.h"

namespace mervane {

namespace {

struct TWideText {
  using TChar = wchar_t;
  using TNativeState = SCARD_READERSTATEW;
  static std::string ToUtf8(const std::wstring& text) { return WideToUtf8(text); }
  static std::wstring FromUtf8(const std::string& text) { return Utf8ToWide(text); }
  static LONG ListReaders(SCARDCONTEXT context, wchar_t* names, DWORD* size) {
    return SCardListReadersW(context, nullptr, names, size);
  }
  static LONG GetStatusChange(SCARDCONTEXT context, SCARD_READERSTATEW* states, DWORD count) {
    return SCardGetStatusChangeW(context, INFINITE, states, count);
  }
  static LONG Connect(SCARDCONTEXT context, const wchar_t* reader, SCARDHANDLE* card,
                      DWORD* protocol) {
    return SCardConnectW(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                         card, protocol);
  }
};

}  // namespace

std::unique_ptr<IPcscApi> CreatePcscApi() {
  return std::make_unique<TPcscApiBody<TWideText>>();
}

std::string PcscErrorText(IPcscApi::TCode code) {
  return WindowsErrorText(code);
}

std::string PcscServiceName() {
  return "«Смарт-карта» (SCardSvr)";
}

}  // namespace mervane
