#include <windows.h>

#include "serial/serial_comm.h"

namespace mervane {

std::string OpenFailureAdvice(const std::string& path, std::int32_t code) {
  // A COM port is opened by one program at a time; the next one to try is
  // told "access denied", which on its own reads like a matter of rights.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
    const std::string port = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    return "Порт " + port +
           " занят другой программой (терминал, программа настройки считывателя или ещё одна "
           "копия агента). Закройте её, и считыватель подключится сам.";
  }
  return {};
}

}  // namespace mervane
