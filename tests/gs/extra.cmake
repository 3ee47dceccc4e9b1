# quad-gs is exercised as a program: the tests start the binary of this build.
add_dependencies(test_gs quad-gs)
target_compile_definitions(test_gs PRIVATE QUAD_GS_BIN="$<TARGET_FILE:quad-gs>")
# The end-to-end flight also starts quad-sim.
add_dependencies(test_gs quad-sim)
target_compile_definitions(test_gs PRIVATE QUAD_SIM_BIN="$<TARGET_FILE:quad-sim>")
