// Run alone: ctest -R 'Timing' (or build/host/tests/test_flight --gtest_filter='Timing*')
// Clock skipping is invisible to the firmware: with it on, every loop period and time stamp the
// firmware logs is the same float, bit for bit, as in the same run with skipping off. Each run is
// a child process (fork), so each has its firmware's statics of a fresh power-up; the child sends
// back what it logged.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "log_data.h"
#include "sim/scenario/runner.h"

namespace {

struct Logged {
    float period;
    float stamp;
};

std::vector<Logged> loggedTimes(bool noSkip) {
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
            const Logged l{logArray[i].time_slice, logArray[i].time_stamp};
            if (write(fds[1], &l, sizeof l) != sizeof l) break;
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::vector<Logged> out;
    Logged l;
    while (read(fds[0], &l, sizeof l) == sizeof l) out.push_back(l);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST(Timing, SkippingLeavesEveryLoggedLoopPeriodAndTimeStampBitForBit) {
    const std::vector<Logged> skip = loggedTimes(false);
    const std::vector<Logged> plain = loggedTimes(true);
    ASSERT_GT(skip.size(), 300u);
    ASSERT_EQ(skip.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(std::memcmp(&skip[i].period, &plain[i].period, sizeof(float)), 0)
            << "period of row " << i << ": " << skip[i].period << " against " << plain[i].period;
        ASSERT_EQ(std::memcmp(&skip[i].stamp, &plain[i].stamp, sizeof(float)), 0)
            << "time stamp of row " << i << ": " << skip[i].stamp << " against "
            << plain[i].stamp;
        EXPECT_GE(plain[i].period, 0.005f);
    }
}

}  // namespace
