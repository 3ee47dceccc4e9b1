# The loop timer's cost on the simulated board, measured (not a test): build/host/tests/bench_loop_timer
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_loop_timer ${CMAKE_CURRENT_LIST_DIR}/bench/loop_timer_bench.cpp)
  target_include_directories(bench_loop_timer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(bench_loop_timer PRIVATE sim_scenario sim_world sim_board firmware
                        benchmark::benchmark)
  target_compile_definitions(bench_loop_timer PRIVATE QUAD_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
