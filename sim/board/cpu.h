// The instruction set of the simulator's busiest steps (the world's body step and inertial sample,
// the sensor's filter). They are compiled twice: for the baseline x86-64 set, and for processors
// with AVX2 and BMI2, whose three-operand instructions need no copies of the registers they read
// and whose lanes are twice as many. Both versions do the same IEEE operations on the same
// operands in the same order (the baseline's SSE2 arithmetic in another encoding; no fused
// multiply-add, which neither target has), so they give the same bits. Which one runs is chosen
// once, at start-up, by what the processor and the system support (docs/simulator.md, "Two
// encodings of the same steps").
#pragma once

#if defined(__x86_64__)
#define QUAD_WIDE __attribute__((target("avx2,bmi2")))
#else
#define QUAD_WIDE
#endif

namespace sim::cpu {

// Whether this processor (and its system) can run the wide versions.
bool wideAvailable();
// Whether the wide versions run: wideAvailable() at start-up. Tests clear it to run the baseline
// versions and compare.
extern bool wide;

// Sets the choice for one scope and puts back what it found: tests and benchmarks run both.
class WideFor {
  public:
    explicit WideFor(bool on) : was_(wide) { wide = on; }
    ~WideFor() { wide = was_; }
    WideFor(const WideFor&) = delete;
    WideFor& operator=(const WideFor&) = delete;

  private:
    bool was_;
};

}  // namespace sim::cpu
