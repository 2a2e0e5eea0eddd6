// The smart-card layer on Linux: pcsc-lite's client library, which speaks to
// the pcscd service over its socket. Its result codes and state bits are the
// WinSCard numbers, so they pass through unchanged; its texts are UTF-8.

#include "pcsc/pcsc_api.h"

#include <winscard.h>

#include "platform/pcsc_api_body.h"

namespace mervane {

namespace {

struct TNarrowText {
  using TChar = char;
  using TNativeState = SCARD_READERSTATE;
  static std::string ToUtf8(const std::string& text) { return text; }
  static std::string FromUtf8(const std::string& text) { return text; }
  static LONG ListReaders(SCARDCONTEXT context, char* names, DWORD* size) {
    return SCardListReaders(context, nullptr, names, size);
  }
  static LONG GetStatusChange(SCARDCONTEXT context, SCARD_READERSTATE* states, DWORD count) {
    return SCardGetStatusChange(context, INFINITE, states, count);
  }
  static LONG Connect(SCARDCONTEXT context, const char* reader, SCARDHANDLE* card,
                      DWORD* protocol) {
    return SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                        card, protocol);
  }
};

}  // namespace

std::unique_ptr<IPcscApi> CreatePcscApi() {
  return std::make_unique<TPcscApiBody<TNarrowText>>();
}

std::string PcscErrorText(IPcscApi::TCode code) {
  return pcsc_stringify_error(static_cast<LONG>(code));
}

std::string PcscServiceName() {
  return "pcscd";
}

}  // namespace mervane
