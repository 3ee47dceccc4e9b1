// Run alone: ctest -R 'PromptScreen'
// The quad-gs prompt as a terminal shows it: output from the aircraft and status changes that come
// while a line is being typed, short or wrapping over several screen rows, never garble it. quad-gs
// runs in tmux (Debian's, installed by ./quad setup) and the test reads the screen with
// capture-pane, at 80 columns, at a narrow width, and after the window shrinks under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "harness.h"

namespace gstest {
namespace {

// Runs a program (no shell) and returns its standard output. A program that leaves a server behind
// (tmux new-session) gets /dev/null instead: the server would hold the pipe open for ever.
std::string capture(const std::vector<std::string>& args, int* exitCode = nullptr,
                    bool output = true) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(output ? out[1] : null, 1);
        ::dup2(null, 0);
        ::dup2(null, 2);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (!output) ::close(out[0]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while (output && (n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    if (output) ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

// One tmux server of its own (its socket in the test's folder), one window running quad-gs.
class Tmux {
  public:
    Tmux(const TempDir& dir, int columns, const std::vector<std::string>& command)
        : socket_((dir / "tmux.sock").string()) {
        std::vector<std::string> args = {"tmux", "-S", socket_, "-f", "/dev/null", "new-session",
                                         "-d", "-x", std::to_string(columns), "-y", "30", "-s",
                                         "gs",
                                         // readline's own key bindings, whatever the machine's
                                         "env", "INPUTRC=/dev/null"};
        args.insert(args.end(), command.begin(), command.end());
        int code = -1;
        capture(args, &code, false);
        started_ = code == 0;
    }
    ~Tmux() { tmux({"kill-server"}); }
    bool started() const { return started_; }

    // The screen's rows, trailing blanks dropped by tmux; the empty rows at the bottom too.
    std::vector<std::string> screen() {
        std::vector<std::string> rows;
        std::istringstream in(tmux({"capture-pane", "-p", "-t", "gs"}));
        std::string row;
        while (std::getline(in, row)) rows.push_back(row);
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
    // Waits (bounded) until `ok` holds for the screen; the last screen read.
    template <typename Ok>
    std::vector<std::string> waitFor(Ok ok) {
        const auto deadline = Clock::now() + kWait;
        std::vector<std::string> s = screen();
        while (!ok(s) && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            s = screen();
        }
        return s;
    }
    void type(const std::string& text) { tmux({"send-keys", "-t", "gs", "-l", text}); }
    void key(const std::string& name) { tmux({"send-keys", "-t", "gs", name}); }
    void resize(int columns) { tmux({"resize-window", "-t", "gs", "-x", std::to_string(columns)}); }

  private:
    std::string tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket_});
        return capture(args);
    }
    std::string socket_;
    bool started_ = false;
};

std::string dump(const std::vector<std::string>& rows) {
    std::string out = "screen:\n";
    for (const std::string& r : rows) out += "|" + r + "|\n";
    return out;
}

// The rows from the last one that starts the prompt ("link ..." status, or "> ") to the bottom,
// joined: what readline shows of the prompt and the typed text, however it wraps.
std::string promptText(const std::vector<std::string>& rows) {
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (rows[i].starts_with("link ") || rows[i].starts_with("> ")) {
            std::string joined;
            for (std::size_t j = i; j < rows.size(); ++j) joined += rows[j];
            return joined;
        }
    }
    return "";
}

// Columns quad-gs keeps free for typing after the status on the prompt's row.
constexpr std::size_t kTypingRoom = 24;

bool holdsRow(const std::vector<std::string>& rows, const std::string& text) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

TEST(PromptScreen, OutputAndStatusArrivingMidLineNeverGarbleWhatIsTyped) {
    struct Case {
        int columns;
        int shrinkTo;  // 0: the window keeps its width
    };
    for (const Case c : {Case{80, 0}, Case{43, 0}, Case{80, 50}}) {
        SCOPED_TRACE("columns " + std::to_string(c.columns) + " shrink to " +
                     std::to_string(c.shrinkTo));
        const TempDir dir("prompt-screen-" + std::to_string(c.columns) + "-" +
                          std::to_string(c.shrinkTo));
        TcpServer server;
        Tmux tmux(dir, c.columns,
                  {QUAD_GS_BIN, "tcp:127.0.0.1:" + std::to_string(server.port()), "--out",
                   (dir / "out").string(), "--history", (dir / "history").string()});
        ASSERT_TRUE(tmux.started()) << "tmux did not start (./quad setup installs it)";
        const int fd = server.accept();
        ASSERT_GE(fd, 0);
        AircraftSide aircraft(fd);
        ASSERT_TRUE(aircraft.openGate());
        const auto ready = [&](const auto& s) {
            return holdsRow(s, "gate open: ") && promptText(s).ends_with(" >");
        };
        auto rows = tmux.waitFor(ready);
        ASSERT_TRUE(ready(rows)) << dump(rows);
        const std::size_t width = static_cast<std::size_t>(c.shrinkTo ? c.shrinkTo : c.columns);
        if (c.shrinkTo) {
            tmux.resize(c.shrinkTo);
            // tmux narrows the screen at once; quad-gs has taken the new width once its prompt,
            // drawn again, leaves room to type on its row.
            const auto fitted = [&](const auto& s) {
                const std::string prompt = promptText(s);
                return std::all_of(s.begin(), s.end(),
                                   [&](const std::string& r) { return r.size() <= width; }) &&
                       prompt.ends_with(" >") && prompt.size() + kTypingRoom <= width;
            };
            rows = tmux.waitFor(fitted);
            ASSERT_TRUE(fitted(rows)) << dump(rows);
        }

        // A short line, half typed, and the aircraft speaks.
        tmux.type("setthrottle 1.2");
        rows = tmux.waitFor(
            [](const auto& s) { return promptText(s).ends_with("> setthrottle 1.2"); });
        ASSERT_TRUE(promptText(rows).ends_with("> setthrottle 1.2")) << dump(rows);
        aircraft.respond("first words");
        // The line is printed first and the prompt drawn again after it: a screen read between
        // the two shows no prompt yet, so the wait is for both.
        rows = tmux.waitFor([](const auto& s) {
            return holdsRow(s, "response: first words") &&
                   promptText(s).ends_with("> setthrottle 1.2");
        });
        ASSERT_TRUE(holdsRow(rows, "response: first words")) << dump(rows);
        EXPECT_TRUE(promptText(rows).ends_with("> setthrottle 1.2")) << dump(rows);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                [](const std::string& r) {
                                    return r.find("setthrottle") != std::string::npos;
                                }),
                  1)
            << dump(rows);

        // The line is thrown away (Ctrl-U) and a long one typed, wider than the screen; more
        // output arrives, one packet at a time, each also changing the status ("in" counts it).
        tmux.key("C-u");
        // (50 characters: within what one packet to the aircraft carries; with the status before
        // it the line is still wider than the screen)
        std::string text = "debug ";
        for (int i = 0; i < 5; ++i) text += "abcdefghij";
        tmux.type(text);
        rows = tmux.waitFor([&](const auto& s) { return promptText(s).ends_with("> " + text); });
        ASSERT_TRUE(promptText(rows).ends_with("> " + text)) << dump(rows);
        for (int k = 1; k <= 3; ++k) {
            const std::string said = "more words " + std::to_string(k);
            const auto statusOf = [](const std::string& shown) {
                return shown.substr(0, shown.find(" > "));
            };
            const std::string before = statusOf(promptText(rows));
            aircraft.respond(said);
            // The line comes at once; the status shows the new count at its next refresh; the
            // typed text is drawn last.
            const auto arrived = [&](const auto& s) {
                const std::string shown = promptText(s);
                return holdsRow(s, "response: " + said) && statusOf(shown) != before &&
                       shown.ends_with("> " + text);
            };
            rows = tmux.waitFor(arrived);
            ASSERT_TRUE(arrived(rows)) << before << "\n" << dump(rows);
            // What readline shows is the status and exactly what was typed, however it wraps ...
            const std::string shown = promptText(rows);
            // (the status is whatever it was at the last redraw: it is refreshed every 100 ms)
            EXPECT_TRUE(shown.starts_with("link ")) << dump(rows);
            EXPECT_TRUE(shown.ends_with("> " + text)) << dump(rows);
            // ... no row is wider than the screen, no piece of the line is left above the prompt,
            // and every line of output stands whole on a row of its own.
            const std::size_t promptRows = (shown.size() + width - 1) / width;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                EXPECT_LE(rows[r].size(), width) << dump(rows);
                if (r + promptRows < rows.size()) {
                    EXPECT_EQ(rows[r].find("abcdefghij"), std::string::npos) << r << "\n"
                                                                             << dump(rows);
                    EXPECT_EQ(rows[r].find("setthrottle"), std::string::npos) << r << "\n"
                                                                              << dump(rows);
                }
            }
            for (int j = 1; j <= k; ++j) {
                const std::string earlier = "response: more words " + std::to_string(j);
                EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                        [&](const std::string& r) { return r.ends_with(earlier); }),
                          1)
                    << earlier << "\n"
                    << dump(rows);
            }
        }
        // Enter sends the line readline holds: the whole text, untouched by the redraws.
        tmux.key("Enter");
        const auto sent = aircraft.receive();
        ASSERT_TRUE(sent) << dump(tmux.screen());
        EXPECT_EQ(sent->kind, (ground::MessageKind{0, 0}));
        EXPECT_EQ(
            std::string(sent->payload.begin(), sent->payload.end()).substr(0, text.size() - 6),
            text.substr(6));
        aircraft.ack(sent->id);
        tmux.type("quit!");
        tmux.key("Enter");
    }
}

}  // namespace
}  // namespace gstest
