#include <nlohmann/json.hpp>

#include "websocket/status_answer.h"

namespace mervane {

std::string ReadersJson(const std::vector<TReaderStatus>& readers) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const TReaderStatus& reader : readers)
    list.push_back({{"number", reader.Number},
                    {"name", reader.Name},
                    {"device", reader.Device},
                    {"state", ReaderStateName(reader.State)}});
  // Names are the user's texts: bytes that are no UTF-8 are replaced, never
  // a reason to fail the answer.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace mervane
