#include "app/instance_channel.h"

namespace mervane {

std::string GetSingleParam(int argc, const char* const* argv) {
  // argv[0] is the program itself.
  if (argc == 2 && argv[1]) return argv[1];
  return {};
}

}  // namespace mervane
