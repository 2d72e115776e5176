# How a filter module of the family is built for Windows, so that loading and unloading it leaves
# nothing behind in the host's process:
# - no C runtime start-up: the module's entry point is its own DllMain, so the image carries no
#   TLS directory and nothing of the compiler's runtime runs (or allocates) at attach;
# - no C++ exceptions or run-time type information: no unwinder tables to register (x86-64
#   keeps its unwind data, the exception directory the system's own unwinder reads with nothing
#   registered, so that an exception raised below a module's frames unwinds through them);
# - the compiler's support libraries linked statically, so that only system DLLs are imported.
# The module therefore must not depend on static constructors or destructors; scripts/check-exports
# verifies that the built image has neither those nor a TLS directory.
# The entry point's symbol: stdcall-decorated on i686, plain on x86-64 (one calling convention).
function(px_filter_module target)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(entry DllMain)
    set(unwind "")
  else()
    set(entry _DllMain@12)
    set(unwind -fno-asynchronous-unwind-tables)
  endif()
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti ${unwind})
  target_link_options(${target} PRIVATE -nostartfiles -Wl,-e,${entry} -Wl,--disable-auto-import
    -static -static-libgcc -static-libstdc++)
endfunction()

# Header-only libraries from the build machine's /usr/include (fast_float, CLI11): natively they
# are on the compiler's path already; a cross build sees only its own sysroot, so the one folder
# is linked into the build tree and that is added, never /usr/include as a whole.
function(px_use_system_headers target folder)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup.sh")
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(root ${CMAKE_BINARY_DIR}/system-headers)
    if(NOT EXISTS ${root}/${folder})
      file(MAKE_DIRECTORY ${root})
      file(CREATE_LINK /usr/include/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} SYSTEM PRIVATE ${root})
  endif()
endfunction()
