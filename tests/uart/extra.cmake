# The serial ports' cost on the simulated board, measured (not a test): build/host/tests/bench_uart
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_uart ${CMAKE_CURRENT_LIST_DIR}/bench/uart_bench.cpp)
  target_include_directories(bench_uart PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(bench_uart PRIVATE sim_board firmware benchmark::benchmark)
endif()
