# The Explorer thumbnail provider in the kit: px8thumb.dll itself ships in bin/<arch> beside the
# modules (stripped in shell/); here its relink material, since libswscale and libavutil (LGPL
# 2.1) are linked into it statically: the provider's own object files, its .def file, a
# Makefile that links them again against any libswscale and libavutil, and the script that
# builds those two as ours were, in ${PX_KIT_DIR}/px8thumb (`px_kit_provider`). The libraries' versions are
# listed in ${PX_KIT_DIR}/px8thumb-linked-versions.txt (scripts/linked-versions).
if(NOT TARGET px8thumb)
  return()
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PX_RELINK_ARCH x64)
  set(PX_RELINK_TRIPLET x86_64-w64-mingw32)
  set(PX_RELINK_PACKAGE x86-64)
  set(PX_RELINK_ENTRY DllMain)
else()
  set(PX_RELINK_ARCH x86)
  set(PX_RELINK_TRIPLET i686-w64-mingw32)
  set(PX_RELINK_PACKAGE i686)
  set(PX_RELINK_ENTRY _DllMain@12)
endif()
string(TOUPPER "${CMAKE_BUILD_TYPE}" px_config)
string(STRIP "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${px_config}}" PX_RELINK_FLAGS)
string(REGEX REPLACE " +" " " PX_RELINK_FLAGS "${PX_RELINK_FLAGS}")
# The permissive static libraries the provider's picture readers link (libtiff with its codec
# libraries, libjpeg, zlib) go beside the objects in lib/, named in the Makefile in the order
# the build links them, so that a relink needs only the kit and a libswscale and libavutil.
get_target_property(px_tiff_archive px::tiff IMPORTED_LOCATION)
get_target_property(px_tiff_needs px::tiff INTERFACE_LINK_LIBRARIES)
get_target_property(px_jpeg_archive px::jpeg IMPORTED_LOCATION)
set(PX_RELINK_ARCHIVES_FIRST "")
foreach(archive ${px_tiff_archive} ${px_jpeg_archive})
  get_filename_component(name ${archive} NAME)
  string(APPEND PX_RELINK_ARCHIVES_FIRST " lib/${name}")
endforeach()
set(PX_RELINK_ARCHIVES_AFTER "")
foreach(archive ${px_tiff_needs})
  get_filename_component(name ${archive} NAME)
  string(APPEND PX_RELINK_ARCHIVES_AFTER " lib/${name}")
endforeach()
set(px_relink_archives ${px_tiff_archive} ${px_jpeg_archive} ${px_tiff_needs})
list(REMOVE_DUPLICATES px_relink_archives)
set(px_relink_staged ${CMAKE_BINARY_DIR}/kit-provider)
get_target_property(px_thumb_sources px8thumb SOURCES)
# The objects in the order the build links them (the order of the sources), as the Makefile
# names them: the relinked file is then the shipped one byte for byte.
set(PX_RELINK_OBJECTS "")
foreach(source ${px_thumb_sources})
  if(source MATCHES "\\.cpp$")
    get_filename_component(name ${source} NAME)
    string(APPEND PX_RELINK_OBJECTS " ${name}.obj")
  endif()
endforeach()
list(FILTER px_thumb_sources INCLUDE REGEX "\\.def$")
configure_file(${CMAKE_SOURCE_DIR}/cmake/px8thumb-relink.mk.in ${px_relink_staged}/Makefile @ONLY)

set(px_relink ${PX_KIT_DIR}/px8thumb)
add_custom_target(px_kit_provider ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${px_relink}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${px_relink}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:px8thumb> ${px_relink}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${px_relink}/lib
  COMMAND ${CMAKE_COMMAND} -E copy ${px_relink_archives} ${px_relink}/lib
  COMMAND ${CMAKE_COMMAND} -E copy ${px_thumb_sources} ${px_relink}/px8thumb.def
  COMMAND ${CMAKE_COMMAND} -E copy ${px_relink_staged}/Makefile ${px_relink}/Makefile
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/scripts/build-scaler ${px_relink}/build-scaler
  DEPENDS px8thumb
  COMMENT "px8thumb.dll's relink material in kit/px8thumb"
  VERBATIM COMMAND_EXPAND_LISTS)
add_dependencies(px_kit_provider px8thumb)
add_dependencies(px_kit px_kit_provider)

get_target_property(px_scaler_linked px::swscale INTERFACE_LINK_LIBRARIES)
list(FILTER px_scaler_linked INCLUDE REGEX "^/")
string(REPLACE ";" " " px_compiler "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "CC=${px_compiler}"
    ${CMAKE_SOURCE_DIR}/scripts/linked-versions ${PX_KIT_DIR}/px8thumb-linked-versions.txt
    ${PX_DEPS_DIR}/scaler=${px_scaler_source} -- ${px_scaler_linked}
  RESULT_VARIABLE px_written)
if(NOT px_written EQUAL 0)
  message(FATAL_ERROR "cannot list the versions of the libraries linked into px8thumb.dll")
endif()
