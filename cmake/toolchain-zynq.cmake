# Cross toolchain for CPU0 of the Zynq-7000 (Cortex-A9, hard-float VFPv3), Debian's arm-none-eabi
# GCC with newlib and libstdc++.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
set(CMAKE_SIZE arm-none-eabi-size)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# With these flags the driver picks the C and C++ libraries built for ARMv7-A with VFP and the
# hard-float ABI (multilib thumb/v7-a+fp/hard); the library code is Thumb-2, ours is ARM, and the
# two interwork.
set(QUAD_CPU_FLAGS "-mcpu=cortex-a9 -marm -mfpu=vfpv3 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${QUAD_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUAD_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${QUAD_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${QUAD_CPU_FLAGS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
