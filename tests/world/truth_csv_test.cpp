// Run alone: ctest -R 'TruthCsv' (or build/host/tests/test_world --gtest_filter='TruthCsv*')
// truth.csv formatted on its writer thread while the run goes on: the same bytes as the whole
// table written at once, however the rows come in batches; a file that cannot be written is
// reported, not passed for written; a run that ends without closing writes nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/pwm.h"
#include "sim/world/truth_csv.h"
#include "sim/world/world.h"

namespace sim::world {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A folder of this process's own, removed when the test program ends.
fs::path scratch(const std::string& name) {
    struct Dir {
        fs::path path = fs::temp_directory_path() / ("truth_csv_test-" + std::to_string(::getpid()));
        Dir() { fs::create_directories(path); }
        ~Dir() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static const Dir dir;
    return dir.path / name;
}

std::vector<TruthRow> someRows(int n) {
    std::vector<TruthRow> rows;
    for (int i = 0; i < n; ++i) {
        TruthRow r{};
        r.t = i * 0.01;
        r.position = Vec3(0.001 * i, -0.5 * i, -1.25);
        r.velocity = Vec3(1e-7, -0.0, 3.5);
        r.attitude = Euler{0.1 * i, -0.02, 3.14159};
        r.rate = Vec3(-1.5, 0.0, 1e-9);
        r.pulseUs = {1000.0, 1500.25, 1999.995, 0.0};
        r.rpm = {0.0, 5000.05, 6999.9, 1e-320};
        r.thrust = 10.75;
        r.onGround = i % 2 == 0;
        r.wind = Vec3(0.0, 1.0, -0.00005);
        r.receiver = {100000, 150000, 149999, 0, 4294967295u, 7};
        r.led = i % 3 == 0;
        rows.push_back(r);
    }
    return rows;
}

TEST(TruthCsv, BatchesGiveTheBytesOfTheWholeTableAtOnce) {
    const std::vector<TruthRow> rows = someRows(700);
    const fs::path whole = scratch("whole.csv");
    writeTruthCsvFile(whole.string(), rows);
    const std::string expected = readFile(whole);
    ASSERT_EQ(expected.rfind(kTruthCsvHeader, 0), 0u);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 701);

    // Batches of every size, an empty one among them, and no rows at all.
    struct Case {
        const char* name;
        std::vector<std::size_t> batches;
    };
    for (const Case& c : {Case{"one batch", {700}}, Case{"uneven", {1, 0, 255, 256, 188}},
                          Case{"row by row", std::vector<std::size_t>(700, 1)}}) {
        const fs::path out = scratch("streamed.csv");
        TruthCsvWriter w(out.string());
        std::size_t at = 0;
        for (std::size_t n : c.batches) {
            w.add(std::vector<TruthRow>(rows.begin() + static_cast<std::ptrdiff_t>(at),
                                        rows.begin() + static_cast<std::ptrdiff_t>(at + n)));
            at += n;
        }
        w.wait();
        EXPECT_TRUE(readFile(out) == expected) << c.name;
    }
    const fs::path empty = scratch("empty.csv");
    TruthCsvWriter w(empty.string());
    w.close();
    w.wait();
    EXPECT_EQ(readFile(empty), kTruthCsvHeader);
}

TEST(TruthCsv, AWrittenBatchComesBackEmptyWithItsRoomForTheNext) {
    const std::vector<TruthRow> rows = someRows(700);
    const fs::path whole = scratch("whole-recycled.csv");
    writeTruthCsvFile(whole.string(), rows);
    const fs::path out = scratch("recycled.csv");
    TruthCsvWriter w(out.string());
    EXPECT_EQ(w.emptyBatch().capacity(), 0u);  // nothing written out yet: a new vector
    std::size_t at = 0, recycled = 0;
    for (std::size_t n : {256u, 256u, 188u}) {
        std::vector<TruthRow> batch = w.emptyBatch();
        if (at > 0) {
            // Once the thread has written the last batch, its vector comes back. Bounded
            // generously: the thread only has to get a turn.
            for (int tries = 0; batch.capacity() == 0 && tries < 10000; ++tries) {
                ::usleep(1000);
                batch = w.emptyBatch();
            }
            EXPECT_GE(batch.capacity(), 256u);
            recycled += batch.capacity() > 0;
        }
        EXPECT_TRUE(batch.empty());  // none of the written rows again
        batch.assign(rows.begin() + static_cast<std::ptrdiff_t>(at), rows.begin() + static_cast<std::ptrdiff_t>(at + n));
        w.add(std::move(batch));
        at += n;
    }
    w.wait();
    EXPECT_EQ(recycled, 2u);
    EXPECT_TRUE(readFile(out) == readFile(whole));
}

TEST(TruthCsv, AFileThatCannotBeWrittenIsReportedWithItsPath) {
    struct Case {
        const char* name;
        std::string path;
    };
    for (const Case& c : {Case{"no such folder", scratch("gone/truth.csv").string()},
                          Case{"a full disk", "/dev/full"}}) {
        if (c.path == "/dev/full" && !fs::exists(c.path)) continue;
        TruthCsvWriter w(c.path);
        w.add(someRows(300));
        try {
            w.wait();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        }
        // Asked again, it says so again.
        EXPECT_THROW(w.wait(), std::runtime_error) << c.name;
    }
    // The whole-table write reports the same, and so does a small file (console.txt,
    // summary.json), whose failure shows only at the close.
    if (fs::exists("/dev/full")) {
        EXPECT_THROW(writeTruthCsvFile("/dev/full", someRows(300)), std::runtime_error);
        EXPECT_THROW(writeWholeFile("/dev/full", "{}\n"), std::runtime_error);
    }
    EXPECT_THROW(writeWholeFile(scratch("gone/summary.json").string(), "{}\n"), std::runtime_error);
    writeWholeFile(scratch("summary.json").string(), "{}\n");
    EXPECT_EQ(readFile(scratch("summary.json")), "{}\n");
}

TEST(TruthCsv, AWriterLeftWithoutClosingWritesNothing) {
    const fs::path out = scratch("abandoned.csv");
    fs::remove(out);
    {
        TruthCsvWriter w(out.string());
        w.add(someRows(10));
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST(TruthCsv, TheWorldsStreamedFileIsItsTableWrittenAtOnce) {
    WorldConfig config;
    config.wind.gusts.push_back(Gust{0.5, 0.5, 0.2, Vec3(0, 1.0, 0)});
    Board board;
    board.bootEnvironment();
    board.setSafeReceiver();
    World world(board, config, 5);
    world.start();
    const fs::path streamed = scratch("world_streamed.csv"), whole = scratch("world_whole.csv");
    world.streamTruthCsv(streamed.string());
    for (int m = 0; m < 4; ++m) {
        board.pwmOut(m).write(PwmGenerator::kPeriod, 222222);
        board.pwmOut(m).write(PwmGenerator::kPulse, 170000);
    }
    board.clock().advance(7 * kSec + 3 * kMs);  // some 700 rows: batches and a part batch
    world.closeTruthCsv();
    world.waitTruthCsv();
    world.writeTruthCsv(whole.string());
    ASSERT_GT(world.truth().size(), 700u);
    EXPECT_TRUE(readFile(streamed) == readFile(whole));
}

}  // namespace
}  // namespace sim::world
