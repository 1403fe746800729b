# nlohmann-json, header-only, as the target nlohmann_json::nlohmann_json. The cross build finds no
# package for it and must never search /usr/include as a whole (the Linux C headers would shadow
# mingw-w64's): a folder that holds only a link to the library's headers stands in.
if(CMAKE_CROSSCOMPILING)
  set(_json_headers /usr/include/nlohmann)
  if(NOT EXISTS "${_json_headers}/json.hpp")
    message(FATAL_ERROR "nlohmann-json not found in ${_json_headers}: run scripts/setup.sh first")
  endif()
  set(_json_root "${CMAKE_BINARY_DIR}/nlohmann-json-include")
  file(MAKE_DIRECTORY "${_json_root}")
  file(CREATE_LINK "${_json_headers}" "${_json_root}/nlohmann" SYMBOLIC)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE "${_json_root}")
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
endif()
