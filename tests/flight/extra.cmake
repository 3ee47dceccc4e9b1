# Whole flights of every shipped scenario with and without clock skipping (label slow: each case
# takes tens of seconds without skipping). Run alone: ctest --preset host -L slow
add_executable(test_flight_slow ${CMAKE_CURRENT_LIST_DIR}/slow/skip_identity_test.cpp)
target_include_directories(test_flight_slow PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
                           ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(test_flight_slow PRIVATE -Wall -Wextra)
target_link_libraries(test_flight_slow PRIVATE sim_scenario GTest::gtest_main)
target_compile_definitions(test_flight_slow PRIVATE
  QUAD_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUAD_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(test_flight_slow quad-sim)
gtest_discover_tests(test_flight_slow DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS slow)
