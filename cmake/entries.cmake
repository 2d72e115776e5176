# Makes the module definition file of a module of the family from the entry list: each entry
# exported under its plain name at its fixed ordinal, the export directory naming the module
# `module`; `prefix` is what the module puts before each entry's name in its own symbols
# (empty for the EPS filter, "px8tif_" for the companion). On i686 each internal name carries its
# stdcall decoration (the argument bytes); x86-64 has one calling convention and no decoration.
function(px_write_def_file list_file def_file module prefix)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines REGEX "^PXDL_ENTRY\\(")
  set(text "; Generated from family/entry_list.h: names undecorated, ordinals fixed.\nLIBRARY \"${module}\"\nEXPORTS\n")
  foreach(line IN LISTS lines)
    if(line MATCHES "^PXDL_ENTRY\\(([0-9]+), ([A-Za-z_]+), [A-Za-z]+, ([0-9]+)\\)")
      if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(decoration "")
      else()
        set(decoration "@${CMAKE_MATCH_3}")
      endif()
      string(APPEND text "    ${CMAKE_MATCH_2} = ${prefix}${CMAKE_MATCH_2}${decoration} @${CMAKE_MATCH_1}\n")
    else()
      message(FATAL_ERROR "unreadable entry line: ${line}")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${def_file} CONTENT "${text}")
endfunction()
