# Compiles the parts of the VST3 SDK the plug-in, its tests and its tools use, as static
# libraries, from the source tree that scripts/setup.sh unpacked into the dependency cache.

set(VST3_SDK_ROOT "${BREVANEQZ_DEPS}/vst3sdk")
if(NOT EXISTS "${VST3_SDK_ROOT}/pluginterfaces/base/funknown.h")
  message(FATAL_ERROR "VST3 SDK not found in ${VST3_SDK_ROOT}: run scripts/setup.sh first")
endif()

set(_pi "${VST3_SDK_ROOT}/pluginterfaces")
set(_base "${VST3_SDK_ROOT}/base")
set(_sdk "${VST3_SDK_ROOT}/public.sdk/source")

function(_vst3_target name)
  target_include_directories(${name} SYSTEM PUBLIC "${VST3_SDK_ROOT}")
  target_compile_definitions(${name} PUBLIC $<IF:$<CONFIG:Debug>,DEVELOPMENT=1,RELEASE=1>)
  target_compile_features(${name} PUBLIC cxx_std_17)
  # The SDK is not ours to warn about. Its hosting classes call into static objects during
  # process exit, which the vptr check reports; the rest of UBSan stays on.
  target_compile_options(${name} PRIVATE -w)
  if(BREVANEQZ_SANITIZE MATCHES "undefined")
    target_compile_options(${name} PRIVATE -fno-sanitize=vptr)
  endif()
  if(MINGW)
    target_include_directories(${name} SYSTEM PRIVATE "${BREVANEQZ_WINDOWS_H_SHIM}")
  endif()
endfunction()

add_library(vst3_pluginterfaces STATIC
  ${_pi}/base/conststringtable.cpp
  ${_pi}/base/coreiids.cpp
  ${_pi}/base/funknown.cpp
  ${_pi}/base/ustring.cpp)
_vst3_target(vst3_pluginterfaces)

add_library(vst3_base STATIC
  ${_base}/source/baseiids.cpp
  ${_base}/source/fbuffer.cpp
  ${_base}/source/fdebug.cpp
  ${_base}/source/fdynlib.cpp
  ${_base}/source/fobject.cpp
  ${_base}/source/fstreamer.cpp
  ${_base}/source/fstring.cpp
  ${_base}/source/timer.cpp
  ${_base}/source/updatehandler.cpp
  ${_base}/thread/source/fcondition.cpp
  ${_base}/thread/source/flock.cpp)
_vst3_target(vst3_base)
target_link_libraries(vst3_base PUBLIC vst3_pluginterfaces Threads::Threads)

add_library(vst3_common STATIC
  ${_sdk}/common/commoniids.cpp
  ${_sdk}/common/memorystream.cpp
  ${_sdk}/common/openurl.cpp
  ${_sdk}/common/readfile.cpp
  ${_sdk}/vst/vstpresetfile.cpp
  ${_sdk}/common/threadchecker_linux.cpp
  ${_sdk}/common/threadchecker_win32.cpp)
_vst3_target(vst3_common)
target_link_libraries(vst3_common PUBLIC vst3_base)

# The plug-in side: component and controller base classes, factory, data exchange.
add_library(vst3_sdk STATIC
  ${_sdk}/common/pluginview.cpp
  ${_sdk}/main/pluginfactory.cpp
  ${_sdk}/main/moduleinit.cpp
  ${_sdk}/vst/utility/dataexchange.cpp
  ${_sdk}/vst/utility/stringconvert.cpp
  ${_sdk}/vst/utility/systemtime.cpp
  ${_sdk}/vst/vstaudioeffect.cpp
  ${_sdk}/vst/vstbus.cpp
  ${_sdk}/vst/vstcomponent.cpp
  ${_sdk}/vst/vstcomponentbase.cpp
  ${_sdk}/vst/vsteditcontroller.cpp
  ${_sdk}/vst/vstinitiids.cpp
  ${_sdk}/vst/vstnoteexpressiontypes.cpp
  ${_sdk}/vst/vstparameters.cpp
  ${_sdk}/vst/vstrepresentation.cpp)
_vst3_target(vst3_sdk)
target_link_libraries(vst3_sdk PUBLIC vst3_common)

# The host side, for our render tool and the validator.
add_library(vst3_hosting STATIC
  ${_sdk}/vst/hosting/connectionproxy.cpp
  ${_sdk}/vst/hosting/eventlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vst3sdk-sources/hostdataexchangehandler.cpp
  ${_sdk}/vst/hosting/hostclasses.cpp
  ${_sdk}/vst/hosting/module.cpp
  ${_sdk}/vst/hosting/parameterchanges.cpp
  ${_sdk}/vst/hosting/pluginterfacesupport.cpp
  ${_sdk}/vst/hosting/processdata.cpp
  ${_sdk}/vst/hosting/plugprovider.cpp
  ${_sdk}/vst/utility/stringconvert.cpp
  ${_sdk}/vst/vstinitiids.cpp)
if(WIN32)
  target_sources(vst3_hosting PRIVATE ${_sdk}/vst/hosting/module_win32.cpp)
else()
  target_sources(vst3_hosting PRIVATE ${_sdk}/vst/hosting/module_linux.cpp)
  target_link_libraries(vst3_hosting PUBLIC ${CMAKE_DL_LIBS} stdc++fs)
endif()
_vst3_target(vst3_hosting)
target_link_libraries(vst3_hosting PUBLIC vst3_common)

# The SDK's validator, run by the tests on the built bundle.
set(_val "${VST3_SDK_ROOT}/public.sdk/samples/vst-hosting/validator/source")
file(GLOB_RECURSE _testsuite CONFIGURE_DEPENDS "${_sdk}/vst/testsuite/*.cpp")
file(GLOB _hostingtests CONFIGURE_DEPENDS "${_sdk}/vst/hosting/test/*test.cpp")
add_executable(vst3_validator
  ${_val}/main.cpp ${_val}/usediids.cpp ${_val}/validator.cpp
  ${_sdk}/main/moduleinit.cpp
  ${_sdk}/vst/moduleinfo/moduleinfoparser.cpp
  ${_sdk}/vst/utility/testing.cpp
  ${_testsuite} ${_hostingtests})
_vst3_target(vst3_validator)
target_link_libraries(vst3_validator PRIVATE vst3_hosting)
set_target_properties(vst3_validator PROPERTIES OUTPUT_NAME validator)

# The SDK's moduleinfotool writes the bundle's moduleinfo.json.
set(_mit "${VST3_SDK_ROOT}/public.sdk/samples/vst-utilities/moduleinfotool/source")
add_executable(vst3_moduleinfotool
  ${_mit}/main.cpp
  ${_sdk}/vst/moduleinfo/moduleinfocreator.cpp
  ${_sdk}/vst/moduleinfo/moduleinfoparser.cpp)
_vst3_target(vst3_moduleinfotool)
target_link_libraries(vst3_moduleinfotool PRIVATE vst3_hosting)
set_target_properties(vst3_moduleinfotool PROPERTIES OUTPUT_NAME moduleinfotool)

if(MINGW)
  # Both tools start at wmain on Windows.
  target_link_options(vst3_validator PRIVATE -municode)
  target_link_options(vst3_moduleinfotool PRIVATE -municode)
endif()
