# nlohmann-json (header-only) as the target nlohmann_json_headers. The Linux build takes Debian's
# package configuration. The Windows cross build must never search /usr/include, which holds the
# Linux system headers, so it sees a folder of its own that holds only a link to the library's
# headers.
if(TARGET nlohmann_json_headers)
  return()
endif()

add_library(nlohmann_json_headers INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(BREVANEQZ_NLOHMANN_JSON_HEADERS /usr/include/nlohmann CACHE PATH
      "The folder of nlohmann-json's headers (json.hpp), for a cross build")
  if(NOT EXISTS "${BREVANEQZ_NLOHMANN_JSON_HEADERS}/json.hpp")
    message(FATAL_ERROR "nlohmann-json not found in ${BREVANEQZ_NLOHMANN_JSON_HEADERS}: run scripts/setup.sh")
  endif()
  set(_nlohmann_include "${CMAKE_BINARY_DIR}/nlohmann-json-include")
  file(MAKE_DIRECTORY "${_nlohmann_include}")
  file(CREATE_LINK "${BREVANEQZ_NLOHMANN_JSON_HEADERS}" "${_nlohmann_include}/nlohmann" SYMBOLIC)
  target_include_directories(nlohmann_json_headers SYSTEM INTERFACE "${_nlohmann_include}")
  # The name Debian's package configuration gives the library, for the targets that use it.
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  target_link_libraries(nlohmann_json_headers INTERFACE nlohmann_json::nlohmann_json)
endif()
