# Libraries from Debian, as imported targets on both builds:
#   px::tiff  libtiff: natively the system's (libtiff-dev); for Windows the same version built
#             from Debian's source package with the mingw-w64 toolchain, static, with the codec
#             libraries below, Deflate through libz-mingw-w64-dev's static zlib
#   px::png   libpng, the same way (libpng-dev natively)
#   px::jpeg  libjpeg-turbo, the same way (libjpeg62-turbo-dev natively; for Windows the one
#             built for libtiff), for the host's JPEG writer and the picture readers
# The fuzz build (clang with the sanitizers) builds libtiff from the same source natively, with
# the sanitizers and coverage hooks, so that the fuzz targets reach into it.
# The Windows libraries are fetched (scripts/debian-source: the archive the machine's own apt
# sources name, apt's state kept in the build tree) and built (scripts/cross-build-library)
# when the build tree is configured, once; a fresh tree pays for it once. The licence texts of
# everything the Windows modules link statically are gathered in ${PX_DEPS_DIR}/licenses, one
# folder a library.

set(PX_DEPS_DIR ${CMAKE_BINARY_DIR}/deps)

# Fetches and cross-builds Debian's source of the installed `binary_package`, leaving its static
# library and headers in ${PX_DEPS_DIR}/<name> and its licence texts (the LICENSES files of the
# source and Debian's copyright file) in ${PX_DEPS_DIR}/licenses/<name>. The arguments are CMake
# options, then the keywords: SUBDIR, the source's folder that holds its CMake project; CFLAGS,
# added to the compiler flags; LICENSES, the last.
function(px_cross_build_debian_library name binary_package)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SUBDIR;CFLAGS" "LICENSES")
  set(prefix ${PX_DEPS_DIR}/${name})
  if(NOT DEFINED PX_DEPS_TOOLCHAIN)
    # The tree's own cross toolchain (i686 or x86-64).
    set(PX_DEPS_TOOLCHAIN ${CMAKE_TOOLCHAIN_FILE})
  endif()
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/debian-source ${binary_package} ${PX_DEPS_DIR}/source
    OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "cannot fetch Debian's source of ${binary_package}")
  endif()
  set(environment)
  if(arg_SUBDIR)
    list(APPEND environment LIBRARY_SUBDIR=${arg_SUBDIR})
  endif()
  if(arg_CFLAGS)
    list(APPEND environment "LIBRARY_CFLAGS=${arg_CFLAGS}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${environment}
      ${CMAKE_SOURCE_DIR}/scripts/cross-build-library ${source} ${PX_DEPS_DIR}/build/${name}
      ${prefix} ${PX_DEPS_TOOLCHAIN} ${arg_UNPARSED_ARGUMENTS}
    RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "cannot cross-build ${name} from ${source}")
  endif()
  set_property(GLOBAL APPEND PROPERTY PX_BUILT_FROM_SOURCE "${prefix}=${source}")
  list(TRANSFORM arg_LICENSES PREPEND ${source}/)
  px_keep_licenses(${name} ${arg_LICENSES} ${source}/debian/copyright)
  message(STATUS "${name}: ${source} built into ${prefix}")
endfunction()

# Copies licence texts into ${PX_DEPS_DIR}/licenses/<name>.
function(px_keep_licenses name)
  file(MAKE_DIRECTORY ${PX_DEPS_DIR}/licenses/${name})
  foreach(text IN LISTS ARGN)
    if(NOT EXISTS ${text})
      message(FATAL_ERROR "the licence text ${text} of ${name} is missing")
    endif()
    get_filename_component(text_name ${text} NAME)
    file(COPY_FILE ${text} ${PX_DEPS_DIR}/licenses/${name}/${text_name} ONLY_IF_DIFFERENT)
  endforeach()
endfunction()

# A static archive built here as `target`; it links the other libraries named after it, then
# zlib.
function(px_imported_static target library include_dir)
  set(libraries ${ARGN} ${PX_MINGW_ZLIB})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${library}
    INTERFACE_INCLUDE_DIRECTORIES ${include_dir}
    INTERFACE_LINK_LIBRARIES "${libraries}")
endfunction()

# Only what the modules need: no tools, tests or documents, and no codec whose library is not
# built here (JBIG, LERC): those give a clear text at run time.
set(PX_TIFF_OPTIONS
  -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dtiff-deprecated=OFF
  -Dcxx=OFF -Djbig=OFF -Dlerc=OFF -Djpeg12=OFF -Dlibdeflate=OFF -Dzlib=ON)

if(WIN32)
  set(PX_MINGW_ZLIB ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
  if(NOT EXISTS ${PX_MINGW_ZLIB})
    message(FATAL_ERROR "${PX_MINGW_ZLIB} is missing: run scripts/setup.sh (libz-mingw-w64-dev)")
  endif()
  px_keep_licenses(zlib /usr/share/doc/libz-mingw-w64-dev/copyright)
  # The compiler's runtime, linked into every module and program.
  px_keep_licenses(gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    px_keep_licenses(mingw-w64-runtime /usr/share/doc/mingw-w64-x86-64-dev/copyright)
  else()
    px_keep_licenses(mingw-w64-runtime /usr/share/doc/mingw-w64-i686-dev/copyright)
  endif()
  set(PX_MINGW_ZLIB_OPTIONS -DZLIB_LIBRARY=${PX_MINGW_ZLIB} -DZLIB_INCLUDE_DIR=${CMAKE_FIND_ROOT_PATH}/include)

  # libtiff's codec libraries, each only its library. libjpeg-turbo without its SIMD code and
  # TurboJPEG, whose state is thread-local (the modules have no TLS directory and no emulated
  # thread-local storage); LZMA and WebP without threads, zstd without its multi-threaded
  # compressor and the formats before 1.0.
  px_cross_build_debian_library(jpeg libjpeg62-turbo
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    LICENSES LICENSE.md README.ijg)
  px_cross_build_debian_library(zstd libzstd1 SUBDIR build/cmake
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
    LICENSES LICENSE COPYING)
  px_cross_build_debian_library(lzma liblzma5 -DBUILD_TESTING=OFF -DHAVE_GETOPT_LONG=OFF
    LICENSES COPYING)
  px_cross_build_debian_library(webp libwebp7
    -DWEBP_USE_THREAD=OFF -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF
    -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF
    -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
    LICENSES COPYING PATENTS)
  set(PX_TIFF_CODEC_LIBRARIES ${PX_DEPS_DIR}/webp/lib/libwebp.a ${PX_DEPS_DIR}/zstd/lib/libzstd.a
    ${PX_DEPS_DIR}/lzma/lib/liblzma.a ${PX_DEPS_DIR}/jpeg/lib/libjpeg.a)
  px_cross_build_debian_library(tiff libtiff6 CFLAGS -DLZMA_API_STATIC
    ${PX_MINGW_ZLIB_OPTIONS} ${PX_TIFF_OPTIONS}
    -Djpeg=ON -Dold-jpeg=ON -Dzstd=ON -Dlzma=ON -Dwebp=ON
    -DJPEG_LIBRARY=${PX_DEPS_DIR}/jpeg/lib/libjpeg.a -DJPEG_INCLUDE_DIR=${PX_DEPS_DIR}/jpeg/include
    -DZSTD_LIBRARY=${PX_DEPS_DIR}/zstd/lib/libzstd.a -DZSTD_INCLUDE_DIR=${PX_DEPS_DIR}/zstd/include
    -DLIBLZMA_LIBRARY=${PX_DEPS_DIR}/lzma/lib/liblzma.a
    -DLIBLZMA_INCLUDE_DIR=${PX_DEPS_DIR}/lzma/include
    -DWebP_LIBRARY=${PX_DEPS_DIR}/webp/lib/libwebp.a -DWebP_INCLUDE_DIR=${PX_DEPS_DIR}/webp/include
    LICENSES LICENSE.md)
  px_imported_static(px::tiff ${PX_DEPS_DIR}/tiff/lib/libtiff.a ${PX_DEPS_DIR}/tiff/include
    ${PX_TIFF_CODEC_LIBRARIES})
  px_cross_build_debian_library(png libpng16-16 ${PX_MINGW_ZLIB_OPTIONS}
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_FILES=ON
    LICENSES LICENSE)
  px_imported_static(px::png ${PX_DEPS_DIR}/png/lib/libpng.a ${PX_DEPS_DIR}/png/include)
  px_imported_static(px::jpeg ${PX_DEPS_DIR}/jpeg/lib/libjpeg.a ${PX_DEPS_DIR}/jpeg/include)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND PX_SANITIZE)
  # The fuzz build: libtiff from the same Debian source, compiled with clang's sanitizers and
  # coverage hooks, so that the fuzz targets see into libtiff and a fault in it stops them.
  set(PX_DEPS_TOOLCHAIN native)
  set(ENV{LIBRARY_CC} clang)
  set(ENV{LIBRARY_CFLAGS} "-g -O1 -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all")
  px_cross_build_debian_library(tiff libtiff6 ${PX_TIFF_OPTIONS}
    -Djpeg=OFF -Dold-jpeg=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF LICENSES LICENSE.md)
  find_package(ZLIB REQUIRED)
  add_library(px::tiff STATIC IMPORTED GLOBAL)
  set_target_properties(px::tiff PROPERTIES
    IMPORTED_LOCATION ${PX_DEPS_DIR}/tiff/lib/libtiff.a
    INTERFACE_INCLUDE_DIRECTORIES ${PX_DEPS_DIR}/tiff/include
    INTERFACE_LINK_LIBRARIES "ZLIB::ZLIB;m")
  find_package(PNG REQUIRED)
  add_library(px::png INTERFACE IMPORTED GLOBAL)
  set_target_properties(px::png PROPERTIES INTERFACE_LINK_LIBRARIES PNG::PNG)
  find_package(JPEG REQUIRED)
  add_library(px::jpeg INTERFACE IMPORTED GLOBAL)
  set_target_properties(px::jpeg PROPERTIES INTERFACE_LINK_LIBRARIES JPEG::JPEG)
elseif(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT PX_SANITIZE)
  # The release build takes the system's libraries from their static archives (what
  # pkg-config lists for a static link), so that the command-line program can be linked whole
  # and starts without the dynamic loader mapping and binding a dozen libraries on every run.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PX_IMAGE_LIBS REQUIRED libtiff-4 libpng16 libjpeg)
  set(px_static_libs)
  foreach(lib IN LISTS PX_IMAGE_LIBS_STATIC_LIBRARIES)
    if(lib MATCHES "^(m|pthread|dl|rt|c)$")
      list(APPEND px_static_libs ${lib})
    else()
      list(APPEND px_static_libs -l:lib${lib}.a)
    endif()
  endforeach()
  add_library(px_image_libs INTERFACE)
  target_include_directories(px_image_libs SYSTEM INTERFACE ${PX_IMAGE_LIBS_STATIC_INCLUDE_DIRS})
  target_link_directories(px_image_libs INTERFACE ${PX_IMAGE_LIBS_STATIC_LIBRARY_DIRS})
  target_link_libraries(px_image_libs INTERFACE ${px_static_libs})
  add_library(px::tiff ALIAS px_image_libs)
  add_library(px::png ALIAS px_image_libs)
  add_library(px::jpeg ALIAS px_image_libs)
  set(PX_LINK_HOST_WHOLE ON)
else()
  find_package(TIFF REQUIRED)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  add_library(px::tiff INTERFACE IMPORTED GLOBAL)
  set_target_properties(px::tiff PROPERTIES INTERFACE_LINK_LIBRARIES TIFF::TIFF)
  add_library(px::png INTERFACE IMPORTED GLOBAL)
  set_target_properties(px::png PROPERTIES INTERFACE_LINK_LIBRARIES PNG::PNG)
  add_library(px::jpeg INTERFACE IMPORTED GLOBAL)
  set_target_properties(px::jpeg PROPERTIES INTERFACE_LINK_LIBRARIES JPEG::JPEG)
endif()

# px::swscale  libswscale, whose area filter scales a thumbnail strip by strip, where there is
#              one (PX_HAVE_SCALER): the release tree builds it from Debian's FFmpeg source
#              (scripts/build-scaler: static, only libswscale and libavutil, no hardware back
#              ends), so that the command-line program is still linked whole; the other native
#              trees take the system's libswscale-dev when pkg-config finds it (the 32-bit tree
#              does not: there is no libswscale-dev:i386 in the set-up). Windows has none.
set(PX_HAVE_SCALER OFF)
if(WIN32)
  # The thumbnail command is for freedesktop desktops only; the Explorer thumbnail provider
  # (shell/) scales with libswscale cross-built from the same source, linked statically into
  # it (LGPL: its licence and source go with the provider).
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/debian-source libswscale-dev ${PX_DEPS_DIR}/source
    OUTPUT_VARIABLE px_scaler_source OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE px_fetched)
  if(NOT px_fetched EQUAL 0)
    message(FATAL_ERROR "cannot fetch Debian's source of libswscale-dev")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(px_scaler_target x86_64-w64-mingw32)
  else()
    set(px_scaler_target i686-w64-mingw32)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env SCALER_CROSS=${px_scaler_target}
      ${CMAKE_SOURCE_DIR}/scripts/build-scaler ${px_scaler_source}
      ${PX_DEPS_DIR}/build/scaler ${PX_DEPS_DIR}/scaler
    RESULT_VARIABLE px_built)
  if(NOT px_built EQUAL 0)
    message(FATAL_ERROR "cannot cross-build libswscale from ${px_scaler_source}")
  endif()
  # The provider's own licence texts, apart from the kit's (the kit does not ship it yet).
  file(MAKE_DIRECTORY ${PX_DEPS_DIR}/shell-licenses/ffmpeg)
  foreach(text COPYING.LGPLv2.1 debian/copyright)
    get_filename_component(text_name ${text} NAME)
    file(COPY_FILE ${px_scaler_source}/${text} ${PX_DEPS_DIR}/shell-licenses/ffmpeg/${text_name}
      ONLY_IF_DIFFERENT)
  endforeach()
  # libavutil seeds its random numbers through the system's bcrypt.dll.
  add_library(px::swscale INTERFACE IMPORTED GLOBAL)
  set_target_properties(px::swscale PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${PX_DEPS_DIR}/scaler/include
    INTERFACE_LINK_LIBRARIES
      "${PX_DEPS_DIR}/scaler/lib/libswscale.a;${PX_DEPS_DIR}/scaler/lib/libavutil.a;bcrypt")
  message(STATUS "scaler: ${px_scaler_source} built into ${PX_DEPS_DIR}/scaler")
elseif(PX_LINK_HOST_WHOLE)
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/debian-source libswscale-dev ${PX_DEPS_DIR}/source
    OUTPUT_VARIABLE px_scaler_source OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE px_fetched)
  if(NOT px_fetched EQUAL 0)
    message(FATAL_ERROR "cannot fetch Debian's source of libswscale-dev")
  endif()
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-scaler ${px_scaler_source}
      ${PX_DEPS_DIR}/build/scaler ${PX_DEPS_DIR}/scaler
    RESULT_VARIABLE px_built)
  if(NOT px_built EQUAL 0)
    message(FATAL_ERROR "cannot build libswscale from ${px_scaler_source}")
  endif()
  set_property(GLOBAL APPEND PROPERTY PX_BUILT_FROM_SOURCE "${PX_DEPS_DIR}/scaler=${px_scaler_source}")
  find_package(Threads REQUIRED)
  add_library(px::swscale INTERFACE IMPORTED GLOBAL)
  set_target_properties(px::swscale PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${PX_DEPS_DIR}/scaler/include
    INTERFACE_LINK_LIBRARIES
      "${PX_DEPS_DIR}/scaler/lib/libswscale.a;${PX_DEPS_DIR}/scaler/lib/libavutil.a;m;atomic;Threads::Threads")
  set(PX_HAVE_SCALER ON)
else()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(PX_SWSCALE QUIET IMPORTED_TARGET GLOBAL libswscale libavutil)
  endif()
  if(PX_SWSCALE_FOUND)
    add_library(px::swscale ALIAS PkgConfig::PX_SWSCALE)
    set(PX_HAVE_SCALER ON)
  endif()
endif()
