# nlohmann-json (Debian's header-only nlohmann-json3-dev) for both builds.
# Its folder is linked into an include root of its own, so the cross build
# sees nlohmann/ and nothing else of the host's /usr/include.
find_path(MERVANE_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(MERVANE_JSON_ROOT ${CMAKE_BINARY_DIR}/include_roots/json)
file(MAKE_DIRECTORY ${MERVANE_JSON_ROOT})
file(CREATE_LINK ${MERVANE_NLOHMANN_DIR}/nlohmann ${MERVANE_JSON_ROOT}/nlohmann SYMBOLIC)
add_library(mervane_json INTERFACE)
target_include_directories(mervane_json SYSTEM INTERFACE ${MERVANE_JSON_ROOT})
