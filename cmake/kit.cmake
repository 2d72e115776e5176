# The host developer's kit: what `make dist` packs beside the modules.
#   kit/include/pxdl.h          the family's public header
#   kit/lib/PX8EPS.def          the exports of both modules, with the stdcall decoration
#   kit/lib/px8tif.def
#   kit/lib/libPX8EPS.dll.a     import library for mingw-w64 (GNU ld)
#   kit/lib/PX8EPS.lib          import library for Microsoft's linker (COFF short imports)
#   kit/lib/PX8EPS.pc           pkg-config file (lib/<arch>/ in the kit)
#   kit/lib/cmake/PX8EPS/       the CMake package: PX8EPS::PX8EPS for either architecture
# Both import libraries name their symbols as a stdcall caller does (_PXDLinit_image@24,
# __imp__PXDLinit_image@24) and bind them to the undecorated names the DLL exports (-k).
# The sample hosts (samples/) are built here too, and the PE files that ship carry no time
# stamp, so that the same commit gives the same bytes.

# The release version, written once: the one `epsfilter --version` prints.
file(STRINGS ${CMAKE_SOURCE_DIR}/host/commands/epsfilter.cpp px_version_line
  REGEX "kHostVersion\\[\\] = \"epsfilter [0-9.]+\"")
if(NOT px_version_line MATCHES "\"epsfilter ([0-9.]+)\"")
  message(FATAL_ERROR "host/commands/epsfilter.cpp: no kHostVersion \"epsfilter N.N\" to name the kit after")
endif()
set(PX_RELEASE_VERSION ${CMAKE_MATCH_1})

# Writes a module definition file for hosts from a module's own (cmake/entries.cmake): each
# entry under its decorated stdcall name at its ordinal, the library named `module`.
function(px_write_decorated_def module_def def_file module)
  file(STRINGS ${module_def} lines REGEX "^    [A-Za-z_]+ = ")
  set(text "; The entries of ${module}: stdcall, exported undecorated at these ordinals.\n")
  string(APPEND text "LIBRARY \"${module}\"\nEXPORTS\n")
  foreach(line IN LISTS lines)
    if(line MATCHES "^    ([A-Za-z_]+) = [A-Za-z0-9_]+@([0-9]+) @([0-9]+)$")
      string(APPEND text "    ${CMAKE_MATCH_1}@${CMAKE_MATCH_2} @${CMAKE_MATCH_3}\n")
    elseif(line MATCHES "^    ([A-Za-z_]+) = [A-Za-z0-9_]+ @([0-9]+)$")
      # x86-64: one calling convention, no decoration.
      string(APPEND text "    ${CMAKE_MATCH_1} @${CMAKE_MATCH_2}\n")
    else()
      message(FATAL_ERROR "unreadable export line of ${module_def}: ${line}")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${def_file} CONTENT "${text}")
endfunction()

# Checks the public header in every language level (and, on Windows, include order).
function(px_add_header_check name)
  if(PX_TESTS)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/kit/check-header
      ${CMAKE_SOURCE_DIR}/family ${CMAKE_SOURCE_DIR}/tests/family/pxdl_in_c.c ${ARGN})
  endif()
endfunction()

# The host guide's code is the samples' code.
if(PX_TESTS)
  add_test(NAME kit_guide_code COMMAND ${CMAKE_SOURCE_DIR}/tests/kit/check-guide-code
    ${CMAKE_SOURCE_DIR})
endif()

if(NOT WIN32)
  set(px_native_compilers)
  foreach(pair "gcc;g++" "clang;clang++")
    list(GET pair 0 cc)
    list(GET pair 1 cxx)
    find_program(px_${cc} ${cc})
    find_program(px_${cxx} ${cxx})
    if(px_${cc} AND px_${cxx})
      list(APPEND px_native_compilers ${px_${cc}} ${px_${cxx}})
    endif()
  endforeach()
  px_add_header_check(pxdl_header ${px_native_compilers})
  return()
endif()

px_add_header_check(pxdl_header windows ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})

set(PX_KIT_DIR ${CMAKE_BINARY_DIR}/kit)
file(MAKE_DIRECTORY ${PX_KIT_DIR}/lib ${PX_KIT_DIR}/include)
file(CONFIGURE OUTPUT ${PX_KIT_DIR}/version CONTENT "${PX_RELEASE_VERSION}\n")
configure_file(${CMAKE_SOURCE_DIR}/family/pxdl.h ${PX_KIT_DIR}/include/pxdl.h COPYONLY)
px_write_decorated_def(${CMAKE_BINARY_DIR}/PX8EPS.def ${PX_KIT_DIR}/lib/PX8EPS.def PX8EPS.dll)
px_write_decorated_def(${CMAKE_BINARY_DIR}/px8tif.def ${PX_KIT_DIR}/lib/px8tif.def px8tif.dil)

# The kit's pkg-config file of this architecture (lib/<arch>/PX8EPS.pc, its prefix found from
# its own folder) and the CMake package (lib/cmake/PX8EPS: one for both architectures).
function(px_write_kit_package)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(PX_KIT_ARCH x64)
  else()
    set(PX_KIT_ARCH x86)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/package/PX8EPS.pc.in ${PX_KIT_DIR}/lib/PX8EPS.pc @ONLY)
  set(package ${PX_KIT_DIR}/lib/cmake/PX8EPS)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/package/PX8EPSConfig.cmake ${package}/PX8EPSConfig.cmake
    COPYONLY)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${package}/PX8EPSConfigVersion.cmake
    VERSION ${PX_RELEASE_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
endfunction()
px_write_kit_package()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(PX_DLLTOOL_MACHINE i386:x86-64)
  find_program(PX_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
else()
  set(PX_DLLTOOL_MACHINE i386)
  find_program(PX_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)
endif()
find_program(PX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(NOT PX_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool is missing: run scripts/setup.sh (llvm)")
endif()

# An import library for each linker from a decorated .def: `out_gnu` for GNU ld, `out_coff` for
# Microsoft's linker (empty: not made).
function(px_import_libraries def out_gnu out_coff)
  if(out_gnu)
    # GNU dlltool names the archive's members and symbols after the path it is given: run in the
    # library's folder with paths from there, so that the bytes do not depend on the build tree.
    get_filename_component(gnu_dir ${out_gnu} DIRECTORY)
    get_filename_component(gnu_name ${out_gnu} NAME)
    file(RELATIVE_PATH gnu_def ${gnu_dir} ${def})
    add_custom_command(OUTPUT ${out_gnu}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${gnu_name}
      COMMAND ${PX_DLLTOOL} -m ${PX_DLLTOOL_MACHINE} -k -d ${gnu_def} -l ${gnu_name}
      WORKING_DIRECTORY ${gnu_dir}
      DEPENDS ${def} VERBATIM)
  endif()
  if(out_coff)
    add_custom_command(OUTPUT ${out_coff}
      COMMAND ${PX_LLVM_DLLTOOL} -m ${PX_DLLTOOL_MACHINE} -k -d ${def} -l ${out_coff}
      DEPENDS ${def} VERBATIM)
  endif()
endfunction()
px_import_libraries(${PX_KIT_DIR}/lib/PX8EPS.def ${PX_KIT_DIR}/lib/libPX8EPS.dll.a
  ${PX_KIT_DIR}/lib/PX8EPS.lib)
add_custom_target(px_kit_libraries ALL
  DEPENDS ${PX_KIT_DIR}/lib/libPX8EPS.dll.a ${PX_KIT_DIR}/lib/PX8EPS.lib)

# A program linked by name to PX8EPS.dll through the kit's import library.
function(px_link_by_name target)
  add_dependencies(${target} px_kit_libraries)
  target_include_directories(${target} PRIVATE ${PX_KIT_DIR}/include)
  target_link_libraries(${target} PRIVATE ${PX_KIT_DIR}/lib/libPX8EPS.dll.a)
endfunction()

# The sample hosts, as a host developer builds them: C, the kit's header and import library.
enable_language(C)
set(PX_SAMPLE_FLAGS -std=c99 -Wall -Wextra -pedantic -Werror)
add_executable(pxinfo ${CMAKE_SOURCE_DIR}/samples/pxinfo.c ${CMAKE_SOURCE_DIR}/samples/pxhost.c)
target_compile_options(pxinfo PRIVATE ${PX_SAMPLE_FLAGS})
target_link_libraries(pxinfo PRIVATE gdi32)
px_link_by_name(pxinfo)
add_executable(pxview WIN32 ${CMAKE_SOURCE_DIR}/samples/pxview.c ${CMAKE_SOURCE_DIR}/samples/pxhost.c)
target_compile_options(pxview PRIVATE ${PX_SAMPLE_FLAGS})
target_link_libraries(pxview PRIVATE comdlg32 gdi32)
px_link_by_name(pxview)
foreach(sample pxinfo pxview)
  target_link_options(${sample} PRIVATE -static-libgcc)
  add_dependencies(${sample} PX8EPS px8tif)
endforeach()

# What ships carries no time stamp in its PE header, names Vista as its floor and keeps its
# debug information in a file beside it (cmake/shipped.cmake); `px_kit` builds it all
# (scripts/dist packs it).
include(${CMAKE_SOURCE_DIR}/cmake/shipped.cmake)
foreach(shipped PX8EPS px8tif epsfilter pxinfo pxview)
  target_link_options(${shipped} PRIVATE -Wl,--no-insert-timestamp)
  px_windows_floor(${shipped})
endforeach()
px_split_debug_info(PX8EPS PX8EPS px_lazy_imports)
px_split_debug_info(px8tif px8tif px_lazy_imports)
px_split_debug_info(epsfilter epsfilter px_host px_lazy_imports)
px_split_debug_info(pxinfo pxinfo)
px_split_debug_info(pxview pxview)
add_custom_target(px_kit DEPENDS PX8EPS px8tif epsfilter pxinfo pxview px_kit_libraries)
include(${CMAKE_SOURCE_DIR}/cmake/kit-provider.cmake)

if(NOT PX_TESTS)
  return()
endif()

# What ships (the thumbnail provider too): Vista as the floor, stripped, its debug information
# beside it behind a link.
add_test(NAME kit_shipped_files COMMAND ${CMAKE_SOURCE_DIR}/tests/kit/check-shipped
  ${CMAKE_BINARY_DIR}/bin PX8EPS.dll px8tif.dil epsfilter.exe pxinfo.exe pxview.exe px8thumb.dll)

# The host checks below are of the i686 kit (a stdcall caller's stack); an x86-64 tree makes its
# half of the kit and checks what ships.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  return()
endif()

# A host linked by name makes 100,000 calls: built with mingw-w64 against libPX8EPS.dll.a, and
# freestanding in Microsoft's object and library formats (clang for the MSVC target, lld-link,
# PX8EPS.lib and a kernel32.lib made the same way).
add_executable(by_name_mingw ${CMAKE_SOURCE_DIR}/tests/kit/by_name_host.c)
target_compile_options(by_name_mingw PRIVATE ${PX_SAMPLE_FLAGS})
target_link_options(by_name_mingw PRIVATE -static-libgcc)
px_link_by_name(by_name_mingw)
add_dependencies(by_name_mingw PX8EPS)
add_test(NAME kit_by_name_mingw COMMAND by_name_mingw)


# The samples against epsfilter.exe: rows, a window's pixels under Xvfb, printed bytes.
foreach(check rows capture print)
  add_test(NAME kit_samples_${check}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/kit/check_samples.py ${CMAKE_BINARY_DIR} ${check})
endforeach()
# The capture gives pxview.exe a desktop of its own for its run; no other pxview meanwhile. The
# print check prints on the Wine printer, which takes the suite's printer lock (two processes
# printing at once collide in Wine's spooler).
set_tests_properties(kit_samples_capture PROPERTIES RESOURCE_LOCK pxview_desktop)
set_tests_properties(kit_samples_print PROPERTIES RESOURCE_LOCK "pxview_desktop;wine_printer")

find_program(PX_CLANG clang)
find_program(PX_LLD_LINK lld-link)
if(PX_CLANG AND PX_LLD_LINK)
  set(msvc_dir ${CMAKE_BINARY_DIR}/kit-msvc)
  file(MAKE_DIRECTORY ${msvc_dir})
  file(CONFIGURE OUTPUT ${msvc_dir}/kernel32.def CONTENT
    "LIBRARY \"KERNEL32.dll\"\nEXPORTS\n    ExitProcess@4\n    GetStdHandle@4\n    WriteFile@20\n")
  px_import_libraries(${msvc_dir}/kernel32.def "" ${msvc_dir}/kernel32.lib)
  set(exe ${CMAKE_BINARY_DIR}/bin/by_name_msvc.exe)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${PX_CLANG} --target=i686-pc-windows-msvc -ffreestanding -fno-builtin -O1
      -Wall -Wextra -pedantic -Werror -DPX_FREESTANDING -I${PX_KIT_DIR}/include
      -c ${CMAKE_SOURCE_DIR}/tests/kit/by_name_host.c -o ${msvc_dir}/by_name_host.obj
    COMMAND ${PX_LLD_LINK} /nologo /nodefaultlib /entry:hostStart /subsystem:console
      /brepro /out:${exe} ${msvc_dir}/by_name_host.obj ${PX_KIT_DIR}/lib/PX8EPS.lib
      ${msvc_dir}/kernel32.lib
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/kit/by_name_host.c ${PX_KIT_DIR}/lib/PX8EPS.lib
      ${msvc_dir}/kernel32.lib ${PX_KIT_DIR}/include/pxdl.h
    VERBATIM)
  add_custom_target(by_name_msvc ALL DEPENDS ${exe})
  add_dependencies(by_name_msvc PX8EPS)
  add_test(NAME kit_by_name_msvc COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run ${exe})
else()
  message(STATUS "clang or lld-link missing: the MSVC-format host linked by name is not built")
endif()
