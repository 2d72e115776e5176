# The built modules' export tables against the entry list, checked outside the program. The command
# is a script, not a target, so it runs natively rather than through the emulator.
if(WIN32)
  add_test(NAME export_table
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:PX8EPS>
            ${CMAKE_SOURCE_DIR}/family/entry_list.h)
  add_test(NAME export_table_px8tif
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:px8tif>
            ${CMAKE_SOURCE_DIR}/family/entry_list.h px8tif.dil)
  # The stand-in companion is a filter module too: no TLS directory, no constructor lists.
  add_test(NAME companion_image
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports --image $<TARGET_FILE:px8tif_stub>)
  # epsfilter.exe describes and extracts without loading USER32, GDI32 or WINSPOOL.DRV (Wine's
  # loader trace); run natively, it starts the program under Wine itself.
  add_test(NAME epsfilter_exe_libraries
    COMMAND ${CMAKE_SOURCE_DIR}/tests/win32/lazy/epsfilter-libraries $<TARGET_FILE:epsfilter>
            ${CMAKE_SOURCE_DIR}/fuzz/seeds/documents/gray8.eps)
  if(CMAKE_OBJDUMP)
    set_tests_properties(export_table export_table_px8tif companion_image PROPERTIES
      ENVIRONMENT "OBJDUMP=${CMAKE_OBJDUMP}")
  endif()
endif()
