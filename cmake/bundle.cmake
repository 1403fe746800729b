# The VST3 bundle: BrevaneQZ.vst3/Contents/<arch>-<os>/BrevaneQZ.<ext>, with an empty Resources
# folder for the editor page and the SDK's moduleinfo.json. On Linux the editor's browser helper
# brevaneqz-webview lies beside the library, where the plug-in looks for it.

set(BREVANEQZ_BUNDLE "${CMAKE_BINARY_DIR}/BrevaneQZ.vst3")
if(WIN32)
  set(_bundle_arch "x86_64-win")
  set(_bundle_suffix ".vst3")
  set(_module_entry "${VST3_SDK_ROOT}/public.sdk/source/main/dllmain.cpp")
else()
  set(_bundle_arch "x86_64-linux")
  set(_bundle_suffix ".so")
  set(_module_entry "${VST3_SDK_ROOT}/public.sdk/source/main/linuxmain.cpp")
endif()

add_library(BrevaneQZ MODULE plugin/factory.cpp ${_module_entry})
target_link_libraries(BrevaneQZ PRIVATE brevaneqz_processor brevaneqz_controller)
# The editor comes with the platform's browser backend; without it the host gets no view.
if(TARGET brevaneqz_editor_system)
  target_link_libraries(BrevaneQZ PRIVATE brevaneqz_editor_system)
endif()
set_target_properties(BrevaneQZ PROPERTIES
  PREFIX ""
  SUFFIX "${_bundle_suffix}"
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY "${BREVANEQZ_BUNDLE}/Contents/${_bundle_arch}")
if(NOT WIN32)
  # --as-needed as Debian's compiler passes it, also when the sanitizers make it leave it out: a
  # library's interface dependencies (XRandR's Xrender and Xext) that the code never calls are no
  # load-time needs of the bundle in any build.
  target_link_options(BrevaneQZ PRIVATE -Wl,--no-undefined -Wl,--as-needed)
  set_target_properties(brevaneqz-webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${BREVANEQZ_BUNDLE}/Contents/${_bundle_arch}")
  add_dependencies(BrevaneQZ brevaneqz-webview)
endif()

add_custom_command(TARGET BrevaneQZ POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory "${BREVANEQZ_BUNDLE}/Contents/Resources"
  # Named as a target so that a cross build runs it through the emulator.
  COMMAND vst3_moduleinfotool -create -version ${PROJECT_VERSION}
          -path "${BREVANEQZ_BUNDLE}" -output "${BREVANEQZ_BUNDLE}/Contents/moduleinfo.json"
  VERBATIM)
