// Which version of the busiest steps runs.
#include "sim/board/cpu.h"

namespace sim::cpu {

bool wideAvailable() {
#if defined(__x86_64__)
    // Also checks that the system saves the AVX registers (XCR0), not only the processor's bits.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

bool wide = wideAvailable();

}  // namespace sim::cpu
