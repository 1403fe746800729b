# Libraries the bundle opens at run time instead of linking them: the compiler gets their headers,
# the loader the sonames of the very libraries pkg-config found here, so both name one ABI.

find_package(PkgConfig REQUIRED)

# brevaneqz_runtime_library(<name> <pkg-config module>): the interface target
# brevaneqz_<name>_headers carries the module's include folders and flags, nothing to link, and
# defines BREVANEQZ_<NAME>_SONAME as the soname of lib<name>.so.
function(brevaneqz_runtime_library name module)
  pkg_check_modules(_rt_${name} REQUIRED ${module})
  set(_file "")
  foreach(_library IN LISTS _rt_${name}_LINK_LIBRARIES)
    if(_library MATCHES "/lib${name}\\.so$")
      set(_file "${_library}")
    endif()
  endforeach()
  if(NOT _file)
    message(FATAL_ERROR "pkg-config's ${module} names no lib${name}.so: ${_rt_${name}_LINK_LIBRARIES}")
  endif()
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${_file}" OUTPUT_VARIABLE _headers RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _headers MATCHES "\n +SONAME +([^ \n]+)")
    message(FATAL_ERROR "no soname in ${_file}")
  endif()
  set(_soname "${CMAKE_MATCH_1}")
  string(TOUPPER "${name}" _upper)
  add_library(brevaneqz_${name}_headers INTERFACE)
  target_include_directories(brevaneqz_${name}_headers SYSTEM INTERFACE ${_rt_${name}_INCLUDE_DIRS})
  target_compile_options(brevaneqz_${name}_headers INTERFACE ${_rt_${name}_CFLAGS_OTHER})
  target_compile_definitions(brevaneqz_${name}_headers INTERFACE BREVANEQZ_${_upper}_SONAME="${_soname}")
  message(STATUS "lib${name} is opened at run time as ${_soname}")
endfunction()
