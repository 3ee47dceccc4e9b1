# The emulated board image: the whole default mission against the host build's (slow), and the
# log comparison tool's own checks.
add_executable(test_image_mission ${CMAKE_CURRENT_LIST_DIR}/mission/image_mission_test.cpp)
target_include_directories(test_image_mission PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(test_image_mission PRIVATE -Wall -Wextra)
target_link_libraries(test_image_mission PRIVATE sim_scenario GTest::gtest_main)
target_compile_definitions(test_image_mission PRIVATE
  QUAD_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUAD_BINARY_DIR="${CMAKE_BINARY_DIR}")
gtest_discover_tests(test_image_mission DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS image TIMEOUT 1500)
quad_label_slow(test_image_mission image "^ImageMission[.]")

add_test(NAME image.CompareFlightsTool
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/compare_flights_test.py)
set_tests_properties(image.CompareFlightsTool PROPERTIES LABELS image)
