# The Windows files that ship in the kit (modules and programs).

# The PE header names the oldest Windows the file runs on: 6.0, Vista (slim reader/writer locks
# and condition variables are the modules' own floor).
function(px_windows_floor target)
  target_link_options(${target} PRIVATE
    -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0
    -Wl,--major-os-version,6 -Wl,--minor-os-version,0)
endfunction()

# The file is linked with DWARF debug information, which is then moved into <file>.debug beside
# it: the shipped file keeps no debug section and no symbol table, only a debug link (the debug
# file's name and CRC-32) through which gdb, objdump and DWARF-reading debuggers find it. The
# source and build folders are written as relative paths (src/..., build/...), so that the same
# commit gives the same bytes wherever it is built. `sources` are the targets whose objects are
# linked into it (the file's own target first).
function(px_split_debug_info target)
  foreach(source IN LISTS ARGN)
    target_compile_options(${source} PRIVATE -g
      -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=src/ -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)
  endforeach()
  find_program(PX_OBJCOPY NAMES ${CMAKE_OBJCOPY} i686-w64-mingw32-objcopy REQUIRED)
  # objcopy stamps what it writes with the time: cleared again before the link's CRC is taken.
  set(clear ${CMAKE_SOURCE_DIR}/scripts/pe-clear-timestamp)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${PX_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
      $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${clear} $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${PX_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
      $<TARGET_FILE_NAME:${target}>
    COMMAND ${clear} $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
