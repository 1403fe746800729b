# pffft, compiled from the C sources that scripts/setup.sh took from its npm package.
set(PFFFT_ROOT "${BREVANEQZ_DEPS}/pffft")
if(NOT EXISTS "${PFFFT_ROOT}/pffft.c")
  message(FATAL_ERROR "pffft not found in ${PFFFT_ROOT}: run scripts/setup.sh first")
endif()
add_library(pffft STATIC "${PFFFT_ROOT}/pffft.c")
target_include_directories(pffft SYSTEM PUBLIC "${PFFFT_ROOT}")
set_target_properties(pffft PROPERTIES C_STANDARD 99)
# SSE2 is part of the x86-64 baseline, so pffft takes its SIMD path without -march flags.
target_compile_options(pffft PRIVATE -w -msse2)
target_link_libraries(pffft PUBLIC m)

# For the test and benchmark binaries that include tests/counting_pffft.h: the engine's calls into
# pffft's allocation and set-up go to its counting wrappers.
function(brevaneqz_count_pffft name)
  target_link_libraries(${name} PRIVATE pffft)
  target_link_options(${name} PRIVATE
    -Wl,--wrap=pffft_aligned_malloc -Wl,--wrap=pffft_aligned_free
    -Wl,--wrap=pffft_new_setup -Wl,--wrap=pffft_destroy_setup)
endfunction()
