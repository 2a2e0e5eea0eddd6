/*
 * Builds the JSON texts for structured clients. Both builders end in Dump, and the ordered JSON
 * type writes keys in the order they are inserted, so moving a statement here moves a field in the
 * message.
 */
#include "app/structured_message.h"

#include <nlohmann/json.hpp>

namespace mervane {

namespace {

// Fields in the order docs/integration.md gives them.
using json = nlohmann::ordered_json;

std::string Dump(const json& message) {
  // Every text is UTF-8 by now; a stray byte is replaced, never a failure.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// An unset value leaves its key out altogether; null is not written.
void Put(json& object, const char* name, const std::optional<std::string>& value) {
  if (value) object[name] = *value;
}

}  // namespace

std::string ReaderEventMessage(const TReaderLabel& reader, const TReaderEvent& event) {
  json message = {
      {"type", event.CardKind.empty() ? "line" : "card"},
      {"reader", {{"number", reader.Number}, {"name", reader.Name}, {"device", reader.Device}}},
      {"raw", event.Raw},
      {"text", event.Text},
  };
  if (!event.CardKind.empty()) message["kind"] = event.CardKind;
  Put(message, "code", event.Code);
  // Collected apart so that an event with no form at all carries no "forms" key instead of an
  // empty object.
  json forms = json::object();
  Put(forms, "hex10", event.Forms.Hex10);
  Put(forms, "dez10", event.Forms.Dez10);
  Put(forms, "dez8", event.Forms.Dez8);
  Put(forms, "w26", event.Forms.W26);
  Put(forms, "uid", event.Forms.Uid);
  Put(forms, "uid_reversed", event.Forms.UidReversed);
  Put(forms, "uid_decimal", event.Forms.UidDecimal);
  Put(forms, "uid_reversed_decimal", event.Forms.UidReversedDecimal);
  if (!forms.empty()) message["forms"] = std::move(forms);
  Put(message, "atr", event.Atr);
  return Dump(message);
}

std::string HandedTextMessage(const std::string& text) {
  // nlohmann takes a list of pairs that each start with a string as an object, not an array.
  return Dump({{"type", "text"}, {"text", text}});
}

}  // namespace mervane
