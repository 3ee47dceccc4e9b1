// Run alone: ctest -R 'Timing' (or build/host/tests/test_flight --gtest_filter='Timing*')
// Clock skipping is invisible to the firmware: with it on, every loop period the firmware logs is
// within 1 us of the same run's with skipping off. Each run is a child process (fork), so each
// has its firmware's statics of a fresh power-up; the child sends back the periods it logged.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "log_data.h"
#include "sim/scenario/runner.h"

namespace {

std::vector<float> loggedPeriods(bool noSkip) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        sim::RunOptions o;
        o.scenario = std::string(QUAD_SOURCE_DIR) + "/tests/flight/fixtures/short_auto.toml";
        o.outDir =
            std::string(QUAD_BINARY_DIR) + "/flight-runs/timing" + (noSkip ? "-noskip" : "-skip");
        std::filesystem::remove_all(o.outDir);  // the previous run of this test
        o.noSkip = noSkip;
        o.quiet = true;
        o.plots = false;
        sim::runFlight(o);
        for (int i = 0; i < arrayIndex; ++i) {
            const float p = logArray[i].time_slice;
            if (write(fds[1], &p, sizeof p) != sizeof p) break;
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::vector<float> out;
    float p;
    while (read(fds[0], &p, sizeof p) == sizeof p) out.push_back(p);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST(Timing, SkippingKeepsEveryLoggedLoopPeriodWithinOneMicrosecond) {
    const std::vector<float> skip = loggedPeriods(false);
    const std::vector<float> plain = loggedPeriods(true);
    ASSERT_GT(skip.size(), 300u);
    // The same iterations are logged (engagement may shift by one iteration at most).
    ASSERT_LE(std::abs(static_cast<long>(skip.size()) - static_cast<long>(plain.size())), 1);
    const std::size_t n = std::min(skip.size(), plain.size());
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        worst = std::max(worst, std::fabs(double(skip[i]) - double(plain[i])));
        EXPECT_GE(skip[i], 0.005f);
        EXPECT_GE(plain[i], 0.005f);
    }
    EXPECT_LT(worst, 1e-6) << "largest difference " << worst * 1e6 << " us";
    RecordProperty("largest_difference_us", std::to_string(worst * 1e6));
}

}  // namespace
