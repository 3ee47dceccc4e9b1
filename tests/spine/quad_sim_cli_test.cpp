// SimRun alone: ctest --preset host -R 'QuadSimCli'
// quad-sim's command line: what it refuses (one clear line naming the option, exit 2, nothing run),
// and its output folders (never a second run into one folder unless forced, unique default names).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Runs the built quad-sim as a child process and judges it by its exit code, its two output
// streams and the files it leaves. Each test first takes an emptied scratch folder from freshDir;
// quadSim then captures the streams into that folder and returns them as a SimRun. The
// default-name test spawns the program itself, because it needs the child to start in another
// working folder.
const std::string kQuadSim = std::string(QUAD_BINARY_DIR) + "/sim/quad-sim";

// A missing file reads as an empty string, the same as an empty one.
std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct SimRun {
    // The exit status, or -1 when the program could not be started or did not exit normally.
    int code;
    std::string out, err;
};

// The folder must exist already. Each call overwrites the stdout and stderr files of the one
// before, so their text is read back at once.
SimRun quadSim(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), kQuadSim);
    const int code = test_support::runProgram(args, (dir / "stdout").string(), (dir / "stderr").string());
    return {code, readAll(dir / "stdout"), readAll(dir / "stderr")};
}

fs::path freshDir(const std::string& name) {
    const fs::path d = fs::path(QUAD_BINARY_DIR) / "test-runs" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

TEST(QuadSimCli, BadOptionsAreRefusedNamingTheOptionWithExitCode2) {
    const fs::path dir = freshDir("cli-bad");
    struct Case {
        std::vector<std::string> args;
        // A fragment to be found in stderr, which need not be the whole line.
        const char* message;
    };
    const std::string scenario = std::string(QUAD_SOURCE_DIR) + "/scenarios/default.toml";
    for (const Case& c : {
             // The values sit outside different limits: 1e300 is finite but above 100000, the
             // 20-digit seed exceeds the largest 64-bit number, and 99999 exceeds 65535. Names
             // under .invalid are reserved never to resolve, and folders cannot be created in
             // /proc even by root.
             Case{{"--max-time", "nan"}, "--max-time: must be a number above 0 and at most 100000 (s), not nan"},
             Case{{"--max-time", "inf"}, "--max-time: must be a number above 0"},
             Case{{"--max-time", "1e300"}, "--max-time: must be a number above 0"},
             Case{{"--max-time", "0"}, "--max-time: must be a number above 0"},
             Case{{"--max-time", "3s"}, "--max-time: must be a number, not \"3s\""},
             Case{{"--seed", "-3"}, "--seed: must be a whole number"},
             Case{{"--seed", "1.5"}, "--seed: must be a whole number"},
             Case{{"--seed", "99999999999999999999"}, "--seed: must be a whole number"},
             Case{{"--no-such-option"}, "--no-such-option"},
             Case{{"--scenario", "/no/such/file.toml"}, "--scenario"},
             Case{{"--uart0", "tcp:no-such-host.invalid:5760"}, "--uart0: cannot resolve the host \"no-such-host.invalid\""},
             Case{{"--uart0", "tcp:127.0.0.1:99999"}, "the port must be a number from 0 to 65535"},
             Case{{"--scenario", scenario, "--mocap-out", "udp:no-such-host.invalid:1"},
                  "--mocap-out: cannot resolve the host"},
             Case{{"--out", "/proc/no/such/folder"}, "cannot create the output folder /proc/no/such/folder"},
         }) {
        std::vector<std::string> args = c.args;
        // Gives a run that is wrongly accepted a known place to write, where the summary.json
        // check below finds it.
        if (std::find(args.begin(), args.end(), "--out") == args.end())
            args.insert(args.end(), {"--out", (dir / "never").string()});
        const SimRun r = quadSim(dir, args);
        SCOPED_TRACE(args.front() + " " + (args.size() > 1 ? args[1] : ""));
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The C++ runtime prints this text when an exception is not caught; a refusal has to be a
        // handled error.
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "never" / "summary.json"));
    }
}

TEST(QuadSimCli, HelpIsAnAnswerNotAnError) {
    const fs::path dir = freshDir("cli-help");
    const SimRun r = quadSim(dir, {"--help"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("--max-time"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit codes: 0 normal end;"), std::string::npos) << r.out;
}

TEST(QuadSimCli, AFolderHoldingARunIsRefusedUnlessForced) {
    const fs::path dir = freshDir("cli-out");
    const std::string out = (dir / "run").string();
    ASSERT_EQ(quadSim(dir, {"--out", out, "--max-time", "0.3", "--quiet"}).code, 0);
    const std::string first = readAll(dir / "run" / "summary.json");
    ASSERT_FALSE(first.empty());

    // The time differs from the first run's 0.3 s so that the two summaries differ, which the
    // comparisons below rely on.
    const SimRun again = quadSim(dir, {"--out", out, "--max-time", "0.4", "--quiet"});
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find(out + " already holds a run (summary.json); give another --out, or --force"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(readAll(dir / "run" / "summary.json"), first);

    // Forced: the earlier run's files go, the new run's replace them.
    std::ofstream(dir / "run" / "flight.tsv") << "an earlier dump\n";
    const SimRun forced = quadSim(dir, {"--out", out, "--max-time", "0.4", "--quiet", "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_NE(readAll(dir / "run" / "summary.json"), first);
    // Holds whether the forced run deleted the planted file or rewrote it, since a missing file
    // reads as empty.
    EXPECT_NE(readAll(dir / "run" / "flight.tsv"), "an earlier dump\n");

    // An empty folder, made beforehand, is no run.
    fs::create_directories(dir / "empty");
    // What counts is a summary.json in the folder, not that the folder exists.
    EXPECT_EQ(quadSim(dir, {"--out", (dir / "empty").string(), "--max-time", "0.2", "--quiet"}).code, 0);
}

TEST(QuadSimCli, DefaultFolderNamesAreUniqueWithinOneSecond) {
    const fs::path dir = freshDir("cli-default");
    // Several runs in a row start within a second or two of one another: each gets its own folder.
    std::vector<std::string> outs;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> args = {kQuadSim, "--max-time", "0.1", "--quiet"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Default folders are created relative to the working folder, and runProgram cannot change
        // it. The child carries out these actions in the order added, so the log and program paths
        // are resolved after the change and must be absolute.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        const std::string log = (dir / ("stdout" + std::to_string(i))).string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        // The pointers refer into the strings of args, which must stay unchanged until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string text = readAll(log);
        const std::size_t at = text.find("outputs in ");
        ASSERT_NE(at, std::string::npos) << text;
        // 11 is the length of "outputs in ". For "outputs in runs/a" and a newline at 17, with at
        // 0, the length is 17 - 0 - 11 = 6, giving "runs/a".
        outs.push_back(text.substr(at + 11, text.find('\n', at) - at - 11));
    }
    std::sort(outs.begin(), outs.end());
    // std::unique drops only neighbouring equals, hence the sort; it returns the end when there
    // were none.
    EXPECT_EQ(std::unique(outs.begin(), outs.end()), outs.end());
    for (const std::string& o : outs) {
        // With position 0, rfind can match only at the start, so this tests for a prefix.
        EXPECT_EQ(o.rfind("runs/", 0), 0u) << o;
        EXPECT_TRUE(fs::exists(dir / o / "summary.json")) << o;
    }
}

}  // namespace
