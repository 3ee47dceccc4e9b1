# The firmware stands alone: nothing in src/ may include from sim/ or ground/.
add_test(NAME architecture.firmware_includes_only_its_own_headers
         COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/src
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)
