# The libraries this build links into the modules and the command-line host, each with the
# source release it was built from (scripts/linked-versions): ${CMAKE_BINARY_DIR}/linked-versions.txt,
# one line a library, and generated/linked_versions.h, the same lines as one C string
# (PX_LINKED_LIBRARIES, each line indented by two spaces) for `epsfilter --version`. Written when the tree is configured, from the
# very libraries the targets are given.
function(px_write_linked_versions)
  set(libraries)
  if(WIN32)
    foreach(target px::tiff px::png)
      get_target_property(location ${target} IMPORTED_LOCATION)
      get_target_property(linked ${target} INTERFACE_LINK_LIBRARIES)
      list(APPEND libraries ${location} ${linked})
    endforeach()
  else()
    # Natively libtiff and libpng with what they link in turn (pkg-config's list for a static
    # link, the archives the release tree takes and the shared libraries' own dependencies).
    find_package(PkgConfig REQUIRED)
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l libtiff-4 libpng16
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE found)
    if(NOT found EQUAL 0)
      message(FATAL_ERROR "pkg-config knows no libtiff-4 or libpng16: run scripts/setup.sh")
    endif()
    separate_arguments(libraries UNIX_COMMAND "${flags}")
    if(TARGET px::swscale)
      get_target_property(real px::swscale ALIASED_TARGET)
      if(NOT real)
        set(real px::swscale)
      endif()
      get_target_property(linked ${real} INTERFACE_LINK_LIBRARIES)
      foreach(library IN LISTS linked)
        if(library MATCHES "^/" OR library MATCHES "^-l")
          list(APPEND libraries ${library})
        endif()
      endforeach()
    endif()
  endif()
  get_property(built GLOBAL PROPERTY PX_BUILT_FROM_SOURCE)
  string(REPLACE ";" " " compiler "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS}")
  set(out ${CMAKE_BINARY_DIR}/linked-versions.txt)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "CC=${compiler}"
      ${CMAKE_SOURCE_DIR}/scripts/linked-versions ${out} ${built} -- ${libraries}
    RESULT_VARIABLE written)
  if(NOT written EQUAL 0)
    message(FATAL_ERROR "cannot list the linked libraries' versions")
  endif()
  file(STRINGS ${out} lines)
  set(text "// The libraries linked into this build (scripts/linked-versions).\n")
  string(APPEND text "#define PX_LINKED_LIBRARIES \\\n")
  foreach(line IN LISTS lines)
    string(APPEND text "    \"  ${line}\\n\" \\\n")
  endforeach()
  string(APPEND text "    \"\"\n")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/linked_versions.h CONTENT "${text}")
endfunction()

# The list equals what the link lines name, at the libraries' own versions, and
# `epsfilter --version` shows it.
function(px_add_linked_versions_check)
  if(NOT PX_TESTS)
    return()
  endif()
  string(REPLACE ";" " " compiler "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS}")
  if(WIN32)
    add_test(NAME linked_versions COMMAND ${CMAKE_SOURCE_DIR}/tests/kit/check-versions
      ${CMAKE_BINARY_DIR} windows "${compiler}"
      ${CMAKE_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:epsfilter>)
  else()
    add_test(NAME linked_versions COMMAND ${CMAKE_SOURCE_DIR}/tests/kit/check-versions
      ${CMAKE_BINARY_DIR} native "${compiler}" $<TARGET_FILE:epsfilter>)
  endif()
endfunction()
