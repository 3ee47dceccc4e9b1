# The sensor read's cost on the simulated board, measured (not a test): build/host/tests/bench_imu
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_imu ${CMAKE_CURRENT_LIST_DIR}/bench/imu_bench.cpp)
  target_include_directories(bench_imu PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(bench_imu PRIVATE sim_world sim_board firmware benchmark::benchmark)
endif()
