#pragma once

#include <exception>
#include <string>

namespace mervane {

// The message of an exception caught with catch (...), for reports.
inline std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace mervane
