# Host build of the firmware. Its objects are compiled with the firmware's own flags, then the
# symbols main, printf, puts, putchar, malloc, calloc, realloc, free and usleep are renamed in those
# objects alone, so the unchanged source runs on the simulated board: main becomes firmware_main,
# console output goes through the simulated UART1, and the heap can be made to fail by a test.
add_library(firmware_objs OBJECT ${FIRMWARE_SOURCES} ${DRIVER_SOURCES})
target_include_directories(firmware_objs PUBLIC ${FIRMWARE_INCLUDES})
target_compile_definitions(firmware_objs PUBLIC QUAD_HOST=1)
# Unwind tables let the simulator end a run from inside a register access (see sim/board/clock.h).
target_compile_options(firmware_objs PRIVATE ${FIRMWARE_FLAGS} -funwind-tables -U_FORTIFY_SOURCE)

set(QUAD_FIRMWARE_ARCHIVE ${CMAKE_BINARY_DIR}/libfirmware_host.a)
add_custom_command(
  OUTPUT ${QUAD_FIRMWARE_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DAR=${CMAKE_AR}
          -DOUT=${QUAD_FIRMWARE_ARCHIVE} -DSYMS=${CMAKE_SOURCE_DIR}/cmake/firmware_host_syms.txt
          "-DOBJECTS=$<TARGET_OBJECTS:firmware_objs>" -P ${CMAKE_SOURCE_DIR}/cmake/rename_objects.cmake
  DEPENDS $<TARGET_OBJECTS:firmware_objs> ${CMAKE_SOURCE_DIR}/cmake/firmware_host_syms.txt
          ${CMAKE_SOURCE_DIR}/cmake/rename_objects.cmake
  COMMENT "Renaming the firmware's entry, console and heap symbols for the host"
  VERBATIM)
add_custom_target(firmware_host_archive DEPENDS ${QUAD_FIRMWARE_ARCHIVE})

# What everything on the host links to run or test the firmware.
add_library(firmware INTERFACE)
add_dependencies(firmware firmware_host_archive)
target_include_directories(firmware INTERFACE ${FIRMWARE_INCLUDES})
target_compile_definitions(firmware INTERFACE QUAD_HOST=1)
# The archive and the platform call each other, so the linker rescans them as one group.
target_link_libraries(firmware INTERFACE
  "$<LINK_GROUP:RESCAN,${QUAD_FIRMWARE_ARCHIVE},quad_host_platform,sim_board>")
