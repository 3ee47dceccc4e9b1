# The layers stand apart: the firmware (src/) includes nothing of the simulator or the ground
# station, and the ground station (ground/) nothing of the simulator or the firmware's tree, so each builds and is
# reviewed on its own.
add_test(NAME architecture.firmware_includes_only_its_own_headers
         COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_SOURCE_DIR}/src -DFORBIDDEN=sim,ground
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)
add_test(NAME architecture.ground_station_includes_nothing_of_the_simulator_or_firmware
         COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_SOURCE_DIR}/ground -DFORBIDDEN=sim,src,system_bsp
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)
# The checker itself must catch a forbidden include: run it on a fixture that has one.
add_test(NAME architecture.the_include_check_catches_a_forbidden_include
         COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_CURRENT_LIST_DIR}/fixture_bad -DFORBIDDEN=sim
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)
set_tests_properties(architecture.firmware_includes_only_its_own_headers
                     architecture.ground_station_includes_nothing_of_the_simulator_or_firmware
                     architecture.the_include_check_catches_a_forbidden_include
                     PROPERTIES LABELS architecture)
# It must fail for the include it was given, not for any other reason.
set_tests_properties(architecture.the_include_check_catches_a_forbidden_include PROPERTIES
                     PASS_REGULAR_EXPRESSION "includes headers of sim:.*reaches_into_sim.h:.*sim/board/board.h")
