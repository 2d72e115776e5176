# PX8EPS, the EPS import filter for Windows hosts, from the unpacked kit:
#
#   find_package(PX8EPS CONFIG REQUIRED)      (CMAKE_PREFIX_PATH or PX8EPS_DIR naming the kit)
#   target_link_libraries(host PRIVATE PX8EPS::PX8EPS)
#
# gives, for the architecture the host is built for (x86 or x64):
#   PX8EPS::PX8EPS       the filter linked by name: include/pxdl.h, the import library for the
#                        host's linker (lib/<arch>/PX8EPS.lib for Microsoft's linker and
#                        compilers that link as it does, lib/<arch>/libPX8EPS.dll.a for GNU ld),
#                        and PX8EPS.dll as its location ($<TARGET_FILE:PX8EPS::PX8EPS>)
#   PX8EPS_MODULES_DIR   bin/<arch>, the folder of PX8EPS.dll and its TIFF companion px8tif.dil
#   PX8EPS_MODULES       both modules' paths, to copy beside the host's program
#   PX8EPS_INCLUDE_DIR   include/
# A kit without modules of the host's architecture is not found, saying why.
get_filename_component(_px8eps_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_px8eps_arch x64)
else()
  set(_px8eps_arch x86)
endif()
if(NOT EXISTS "${_px8eps_root}/bin/${_px8eps_arch}/PX8EPS.dll")
  set(PX8EPS_FOUND FALSE)
  set(PX8EPS_NOT_FOUND_MESSAGE
    "this kit (${_px8eps_root}) has no ${_px8eps_arch} modules (bin/${_px8eps_arch}/PX8EPS.dll)")
  return()
endif()
if(MSVC OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
  set(_px8eps_implib "${_px8eps_root}/lib/${_px8eps_arch}/PX8EPS.lib")
else()
  set(_px8eps_implib "${_px8eps_root}/lib/${_px8eps_arch}/libPX8EPS.dll.a")
endif()
set(PX8EPS_INCLUDE_DIR "${_px8eps_root}/include")
set(PX8EPS_MODULES_DIR "${_px8eps_root}/bin/${_px8eps_arch}")
set(PX8EPS_MODULES "${PX8EPS_MODULES_DIR}/PX8EPS.dll" "${PX8EPS_MODULES_DIR}/px8tif.dil")
if(NOT TARGET PX8EPS::PX8EPS)
  add_library(PX8EPS::PX8EPS SHARED IMPORTED)
  set_target_properties(PX8EPS::PX8EPS PROPERTIES
    IMPORTED_LOCATION "${PX8EPS_MODULES_DIR}/PX8EPS.dll"
    IMPORTED_IMPLIB "${_px8eps_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${PX8EPS_INCLUDE_DIR}")
endif()
unset(_px8eps_root)
unset(_px8eps_arch)
unset(_px8eps_implib)
