# 32-bit Linux build with Debian's multilib gcc: the data model of the shipped DLL (32-bit
# pointers, size_t and ptrdiff_t) on the portable platform layer, so that the sanitizers check
# sizes and pointer arithmetic as the product computes them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
# gcc unless the compilers are given (clang++ -m32 builds the 32-bit libFuzzer programs).
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
# Float and double steps on SSE, as the DLL is compiled (no x87 excess precision).
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# Libraries from the i386 multiarch folders (libtiff-dev:i386, libpng-dev:i386, ...), never the
# amd64 ones beside them; pkg-config reads only the i386 .pc files.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# 64-bit file offsets (off_t, fseeko, stat): documents and outputs past 2 GiB open as in the
# 64-bit build. A definition of the directory rather than a cached flag, so that a tree
# configured before gets it too.
add_compile_definitions(_FILE_OFFSET_BITS=64)
