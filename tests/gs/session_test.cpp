// Run alone: ctest --preset host -R 'GsSession'
// quad-gs as a program over the real serial code path (a pseudo-terminal as its serial device)
// and over TCP, with the aircraft's side of the protocol spoken by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "ground/log_capture.h"
#include "harness.h"

namespace gstest {
namespace {

using ground::Packet;
namespace kind = ground::kind;

// Starts quad-gs as a separate process and plays the aircraft against it, over a pseudo-terminal
// or a TCP socket. A typical test waits for the link, opens the gate through AircraftSide,
// exchanges packets, and then checks the console output, the exit code and the files in the output
// folder. Waiting for a line of output is what keeps the two processes in step, so the order of
// waits and sends matters. The exit codes seen here are 0 for a good session, 1 for an incomplete
// dump, 2 for a refused start and 4 for a lost command.
std::vector<std::string> baseArgs(const std::string& link, const TempDir& out) {
    return {link, "--out", out.string(), "--no-prompt", "--status-every", "0", "--connect-timeout", "20"};
}

// Takes the first list by value, so the options are added to a copy.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moves on by one character, not by the length of the match, so overlapping matches would
    // count separately.
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A small dump: the comment block with the sample size, the header and units lines, then rows.
std::string dumpHeader(int declared) {
    // The comment lines end in CR LF and the two lines after them in LF alone. The saved file is
    // compared with this same text, so both endings must be kept.
    return "# Tarvik On-board Quad Log\r\n# Sample size: " + std::to_string(declared) +
           "\r\n%Time\tMotor_0\n&sec\tnone\n";
}
std::string dumpRow(int i) {
    // Row 1 reads 1.005, a tab and 150001, so each row differs and a lost or swapped one shows in
    // the file.
    return std::to_string(i) + ".005\t" + std::to_string(150000 + i) + "\n";
}
Packet logPacket(const std::string& text) {
    return {kind::kLog, 0, ground::textPayload(text)};
}
std::vector<std::uint8_t> damaged(const Packet& p) {
    std::vector<std::uint8_t> b = ground::encode(p);
    // XOR with a non-zero value is certain to change the byte. The front of the packet stays
    // intact, which lets the station name the kind and id in its checksum report.
    b.back() ^= 0x5A;
    return b;
}

TEST(GsSession, SerialLineIsRaw8N1At921600AndEveryAnnouncementIsAnswered) {
    Pty pty;
    const TempDir out("handshake");
    GsProcess gs(baseArgs(pty.slavePath, out));
    // The line settings are read only after the link reports open, when the station has applied
    // them.
    ASSERT_TRUE(gs.waitFor("link: open")) << gs.output();

    termios t{};
    // The settings belong to the terminal and not to one descriptor, so the test's own slave
    // descriptor shows what the station set.
    ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B921600));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B921600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "8N1 without hardware flow control";
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u) << "bytes pass unchanged";
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    AircraftSide aircraft(pty.master);
    // The first answer gets lost on its way; the aircraft announces again and gets a new answer.
    aircraft.announce();
    auto first = aircraft.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, kind::kBeginUpdate);
    aircraft.announce();
    auto second = aircraft.receive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, kind::kBeginUpdate);
    // An answer to a new announcement is a new packet with its own id, unlike a resend, which
    // repeats the old one.
    EXPECT_NE(second->id, first->id);
    aircraft.ack(second->id);
    ASSERT_TRUE(gs.waitFor("gate open")) << gs.output();

    gs.signal(SIGTERM);
    EXPECT_EQ(gs.wait(), 0);
    const std::string text = gs.output();
    EXPECT_EQ(count(text, "ready: \"The quad is ready to receive VRPN data.\\r\\n\""), 0u)
        << "the line end is not shown";
    // Two announcements give two lines, each with the answer named, though the gate opens just
    // once.
    EXPECT_EQ(count(text, "ready: \"The quad is ready to receive VRPN data.\"; answered with beginupdate"), 2u)
        << text;
    EXPECT_EQ(count(text, "gate open"), 1u);
    EXPECT_NE(readFile(out / "session.txt").find("gate open"), std::string::npos) << "the transcript";
}

TEST(GsSession, CommandsAreAcknowledgedAnsweredAndDamagedPacketsReported) {
    Pty pty;
    const TempDir out("commands");
    // Given before the gate opens: held until then, as the aircraft would discard them earlier.
    GsProcess gs(baseArgs(pty.slavePath, out) + std::vector<std::string>{"-c", "setyaw 0.5", "-c", "debug hello"});
    ASSERT_TRUE(gs.waitFor("link: open")) << gs.output();
    AircraftSide aircraft(pty.master);
    ASSERT_TRUE(aircraft.openGate());

    // Commands held back for the gate go out in the order of the -c options.
    auto yaw = aircraft.receive();
    ASSERT_TRUE(yaw);
    EXPECT_EQ(yaw->kind, (ground::MessageKind{1, 0}));
    EXPECT_EQ(ground::readFloat(yaw->payload, 0), 0.5f);
    EXPECT_EQ(yaw->payload.size(), 4u);
    auto debug = aircraft.receive();
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->kind, kind::kDebug);
    EXPECT_EQ(debug->payload, ground::textPayload("hello"));

    const std::string answer = "Successfully set desired yaw to 0.50 radians\r\n";
    aircraft.ack(yaw->id);
    // Only the text is passed here, yet the station is expected to credit it to setyaw with its
    // id. It is sent after the acknowledgement of setyaw and before that of debug; moving it would
    // change which command it follows.
    aircraft.respond(answer);
    aircraft.ack(debug->id);
    // A response whose checksum fails is reported, not shown as an answer.
    aircraft.sendRaw(damaged({kind::kResponse, 0, ground::textPayload("garbled")}));

    const std::string yawId = "(id " + std::to_string(yaw->id) + ")";
    ASSERT_TRUE(gs.waitFor("ack setyaw 0.5 " + yawId)) << gs.output();
    ASSERT_TRUE(gs.waitFor("response to setyaw 0.5 " + yawId +
                           ": Successfully set desired yaw to 0.50 radians"))
        << gs.output();
    ASSERT_TRUE(gs.waitFor("ack debug hello (id " + std::to_string(debug->id) + ")")) << gs.output();
    ASSERT_TRUE(gs.waitFor("checksum failure: response, id 0")) << gs.output();

    gs.signal(SIGTERM);
    EXPECT_EQ(gs.wait(), 0) << gs.output();
    // The text of the damaged response must not reach the console in any form, not even inside the
    // report.
    EXPECT_EQ(gs.output().find("garbled"), std::string::npos);
    // The summary is read only after the process has ended, so the file is complete.
    const auto summary = nlohmann::json::parse(readFile(out / "session.json"));
    EXPECT_EQ(summary["ground_station"]["damaged_packets"], 1);
    EXPECT_EQ(summary["exit_code"], 0);
}

TEST(GsSession, UnacknowledgedCommandIsResentWithItsIdThenReportedLost) {
    Pty pty;
    const TempDir out("resend");
    GsProcess gs(baseArgs(pty.slavePath, out) +
                 std::vector<std::string>{"-c", "setpitchd 0.2", "-c", "setrollp 1.5"});
    ASSERT_TRUE(gs.waitFor("link: open")) << gs.output();
    AircraftSide aircraft(pty.master);
    ASSERT_TRUE(aircraft.openGate());

    // The aircraft misses the first copy of setpitchd and takes the second; setrollp never gets
    // through.
    std::vector<Packet> pitch, roll;
    // Sorts packets by command and acknowledges only the second copy of setpitchd. setrollp gets
    // no answer, so it runs through its resends.
    auto take = [&](const Packet& p) {
        if (p.kind == ground::MessageKind{1, 8}) {
            pitch.push_back(p);
            if (pitch.size() == 2) aircraft.ack(p.id);
        } else {
            EXPECT_EQ(p.kind, (ground::MessageKind{1, 4}));
            roll.push_back(p);
        }
    };
    const auto deadline = Clock::now() + kWait;
    // A wait of 0 ms only looks at the output so far. The loop has to keep receiving, or the
    // resends would sit unread while it waited for the report.
    while (!gs.waitFor("lost setrollp", 0, 0ms)) {
        ASSERT_LT(Clock::now(), deadline) << gs.output();
        if (auto p = aircraft.receive(false, 50ms)) take(*p);
    }
    // Whatever was still on its way; nothing of the lost command comes after its report.
    while (auto p = aircraft.receive(false, 300ms)) take(*p);

    // At least two and not exactly two: another copy may already be on its way when the
    // acknowledgement leaves.
    ASSERT_GE(pitch.size(), 2u);
    // The drain above makes this an exact count, as a fifth send would have been collected there.
    ASSERT_EQ(roll.size(), 4u) << "the first send and three resends";
    // Whole packets are compared, so a resend with a new id or a changed payload fails.
    for (const Packet& p : pitch) EXPECT_EQ(p, pitch.front()) << "a resend is the same packet, same id";
    for (const Packet& p : roll) EXPECT_EQ(p, roll.front());
    EXPECT_NE(pitch.front().id, roll.front().id);

    const std::string rollId = "(id " + std::to_string(roll.front().id) + ")";
    EXPECT_TRUE(gs.waitFor("lost setrollp 1.5 " + rollId + ": no acknowledgement after 4 sends")) << gs.output();
    EXPECT_TRUE(gs.waitFor("ack setpitchd 0.2 (id " + std::to_string(pitch.front().id) + ")")) << gs.output();
    // The count includes the first send: the first resend is number 2 of 4.
    EXPECT_TRUE(gs.waitFor("no ack for setpitchd 0.2 (id " + std::to_string(pitch.front().id) +
                           ") within 50.0 ms; sent again (2 of 4)"));

    gs.signal(SIGTERM);
    EXPECT_EQ(gs.wait(), 4) << "a lost command is the exit code's business";
}

TEST(GsSession, StationStartedAgainMidFlightTakesTheGateAsOpen) {
    Pty pty;
    const TempDir out("gate-open");
    // With --gate-open the station sends at once and does not wait for an announcement, which an
    // aircraft already flying would not repeat.
    GsProcess gs(baseArgs(pty.slavePath, out) + std::vector<std::string>{"--gate-open", "-c", "setroll 0.1"});
    AircraftSide aircraft(pty.master);
    // No announcement: the aircraft is in its loop and takes the command as it comes.
    auto p = aircraft.receive();
    ASSERT_TRUE(p) << gs.output();
    EXPECT_EQ(p->kind, (ground::MessageKind{1, 3}));
    aircraft.ack(p->id);
    ASSERT_TRUE(gs.waitFor("ack setroll 0.1")) << gs.output();
    gs.signal(SIGTERM);
    EXPECT_EQ(gs.wait(), 0);
    // No announcement was made, so none may be reported.
    EXPECT_EQ(gs.output().find("ready:"), std::string::npos);
}

// One log dump as the aircraft sends it, with the result the station must reach. The declared and
// sent counts are separate so that a dump can end early.
struct DumpCase {
    const char* name;
    int declared;
    int sent;            // rows sent after the header
    int damagedRow;      // 1-based row whose checksum is spoiled, 0: none
    int expectedExit;
    const char* summary;  // what the closing line says
};

// Empty on purpose: it only gives the test its parameter.
class GsDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(GsDump, IsSavedAsFlightTsvWithEveryChecksumVerified) {
    const DumpCase& c = GetParam();
    Pty pty;
    const TempDir out(std::string("dump-") + c.name);
    // No signal is sent in this test; the station ends by itself once the dump is over. The short
    // case never reaches its declared count, so there the end depends on the idle time given here.
    GsProcess gs(baseArgs(pty.slavePath, out) + std::vector<std::string>{"--log-idle", "0.5"});
    ASSERT_TRUE(gs.waitFor("link: open")) << gs.output();
    AircraftSide aircraft(pty.master);
    ASSERT_TRUE(aircraft.openGate());
    ASSERT_TRUE(gs.waitFor("gate open"));

    // The expected file is built alongside the packets, piece by piece, in the order in which they
    // are sent.
    std::string expected = dumpHeader(c.declared);
    aircraft.send(logPacket(dumpHeader(c.declared)));
    for (int i = 1; i <= c.sent; ++i) {
        if (i == c.damagedRow) {
            aircraft.sendRaw(damaged(logPacket(dumpRow(i))));
            // A damaged row leaves a marker line in its place, so the rows after it keep their
            // position.
            expected += ground::LogCapture::kDamagedLine;
        } else {
            aircraft.send(logPacket(dumpRow(i)));
            expected += dumpRow(i);
        }
    }
    // Rows declared that never came are marked when the dump is over.
    if (c.declared > c.sent) expected += "# missing rows: " + std::to_string(c.declared - c.sent) + "\n";
    EXPECT_EQ(gs.wait(), c.expectedExit) << gs.output();
    // The comparison covers the whole file, including line ends and markers.
    EXPECT_EQ(readFile(out / "flight.tsv"), expected);
    const std::string text = gs.output();
    EXPECT_NE(text.find("log: # Sample size: " + std::to_string(c.declared)), std::string::npos) << text;
    EXPECT_NE(text.find("log saved to " + (out / "flight.tsv").string() + ": " + c.summary), std::string::npos)
        << text;
    if (c.damagedRow) {
        EXPECT_NE(text.find("checksum failure: log, id 0"), std::string::npos) << text;
    }
}

// The short case declares 4 rows and sends 3, so the file ends with "# missing rows: 1". The
// damaged case gets all 3 but counts only 2 as good. The last argument turns each name into the
// test's suffix, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GsDump,
    ::testing::Values(DumpCase{"whole", 3, 3, 0, 0, "3 of 3 rows; every checksum good"},
                      DumpCase{"damaged", 3, 3, 2, 1, "2 of 3 rows; damaged (checksum failed or cut off): row 2"},
                      DumpCase{"short", 4, 3, 0, 1, "3 of 4 rows; 1 rows never arrived"}),
    [](const auto& info) { return std::string(info.param.name); });

// One start that must be refused. A null script leaves out the --script option, and every message
// listed must appear in the output of the same run.
struct BadStart {
    const char* name;
    std::vector<std::string> args;
    const char* script;  // written to a file passed with --script, when set
    std::vector<std::string> messages;
};

class GsBadStart : public ::testing::TestWithParam<BadStart> {};

TEST_P(GsBadStart, IsRefusedWithAClearMessageAndNothingSent) {
    const BadStart& c = GetParam();
    // The terminal is there to prove silence: whatever the station wrote to the link could be read
    // from it afterwards.
    Pty pty;
    const TempDir out(std::string("bad-") + c.name);
    std::vector<std::string> args = baseArgs(pty.slavePath, out) + c.args;
    if (c.script) {
        // The temporary stream closes at the end of the statement, so the script is on disk before
        // the station starts.
        std::ofstream(out / "flight.script") << c.script;
        args = args + std::vector<std::string>{"--script", (out / "flight.script").string()};
    }
    GsProcess gs(args);
    EXPECT_EQ(gs.wait(), 2);
    const std::string text = gs.output();
    for (const std::string& m : c.messages) EXPECT_NE(text.find(m), std::string::npos) << text;
    EXPECT_NE(text.find("nothing was sent"), std::string::npos) << text;
    // Checked after the process has ended, so no late write can be missed.
    EXPECT_TRUE(pty.drainNow().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GsBadStart,
    ::testing::Values(
        BadStart{"value", {"-c", "setyaw fast"}, nullptr, {"--command \"setyaw fast\": setyaw takes a number, got \"fast\""}},
        BadStart{"name", {"-c", "setyew 1"}, nullptr, {"unknown command \"setyew\""}},
        BadStart{"owned", {"-c", "update 1 2 3"}, nullptr, {"update is sent by the station itself"}},
        BadStart{"script",
                 {},
                 "# a flight\n1.0 setyaw 0.5\n2.0 setpitch\n1.5 setroll 0.1\nsoon debug hi\n3 quit\n",
                 {"flight.script:3: setpitch takes a number", "flight.script:4: time 1.5 is earlier",
                  "flight.script:5: \"soon\" is not a time", "flight.script:6: quit is a prompt command"}},
        BadStart{"numbers",
                 {"-c", "setyaw nan", "-c", "setthrottle 1e39"},
                 "nan setyaw 0.5\ninf setyaw 0.5\n1 setpitchd -inf\n2 setyaw 1e300\n",
                 {"--command \"setyaw nan\": setyaw takes a finite number",
                  "--command \"setthrottle 1e39\": setthrottle: 1e39 is beyond the range",
                  "flight.script:1: \"nan\" is not a time", "flight.script:2: \"inf\" is not a time",
                  "flight.script:3: setpitchd takes a finite number",
                  "flight.script:4: setyaw: 1e300 is beyond the range"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every number option: NaN, infinity, a huge or a negative value is refused naming the option,
// before the link is touched.
TEST(GsSession, NumberOptionsRefuseNonFiniteAndOutOfRangeValues) {
    Pty pty;
    const TempDir out("bad-options");
    for (const char* option :
         {"--rate", "--stale", "--max-time", "--connect-timeout", "--log-idle", "--status-every"}) {
        // "2x" starts with a good number, so it checks that the whole argument is read.
        for (const char* value : {"nan", "inf", "-inf", "1e300", "-1", "2x"}) {
            SCOPED_TRACE(std::string(option) + " " + value);
            // The arguments are written out and baseArgs is not used, because baseArgs already
            // sets --status-every and --connect-timeout, which are tested here themselves.
            GsProcess gs({pty.slavePath, "--out", (out / "o").string(), "--no-prompt", option, value});
            EXPECT_EQ(gs.wait(), 2);
            const std::string text = gs.output();
            EXPECT_NE(text.find(std::string(option) + ": must be a number"), std::string::npos) << text;
        }
    }
    // A refused start must not even create its output folder.
    EXPECT_FALSE(std::filesystem::exists(out / "o"));
    EXPECT_TRUE(pty.drainNow().empty());
}

// A folder that holds an earlier session is kept unless --force is given; then the old files go.
TEST(GsSession, OutputFolderOfAnEarlierSessionIsRefusedUnlessForced) {
    Pty pty;
    const TempDir out("earlier");
    // Either file alone is enough to mark an earlier session.
    for (const char* file : {"session.txt", "flight.tsv"}) {
        SCOPED_TRACE(file);
        // Clears the folder between rounds, so that only the file under test can cause the
        // refusal.
        std::filesystem::remove_all(out / "o");
        std::filesystem::create_directories(out / "o");
        std::ofstream(out / "o" / file) << "an earlier session\n";
        GsProcess refused({pty.slavePath, "--out", (out / "o").string(), "--no-prompt", "--max-time", "0.2"});
        EXPECT_EQ(refused.wait(), 2);
        EXPECT_NE(refused.output().find("already holds a " + std::string(file) + "; give another --out, or --force"),
                  std::string::npos)
            << refused.output();
        // The refusal must leave the old file as it was.
        EXPECT_EQ(readFile(out / "o" / file), "an earlier session\n");
    }
    // The last round left a flight.tsv in the folder, which gives --force an old file to remove.
    GsProcess forced({pty.slavePath, "--out", (out / "o").string(), "--no-prompt", "--max-time", "0.2", "--force"});
    // The run ends on its time limit without an aircraft, so the test asks only that the start was
    // not refused.
    EXPECT_NE(forced.wait(), 2) << forced.output();
    EXPECT_FALSE(std::filesystem::exists(out / "o" / "flight.tsv"));  // no dump in this session
    EXPECT_NE(readFile(out / "o" / "session.txt").find("quad-gs: link"), std::string::npos);
}

TEST(GsSession, PromptRefusesBadInputCompletesNamesAndKeepsHistory) {
    Pty serial;
    // A second terminal stands in for the operator's. The first one is the serial link, so what is
    // typed and what is sent stay apart.
    Pty terminal(false);
    const TempDir out("prompt");
    const auto history = out / "history";
    GsProcess gs({serial.slavePath, "--out", out.string(), "--history", history.string()},
                 GsProcess::Io{terminal.slavePath});
    // Prompt output appears on the terminal's master end, so it has to be gathered from there.
    gs.collectFrom(terminal.master);
    ASSERT_TRUE(gs.waitFor("link: open")) << gs.output();
    AircraftSide aircraft(serial.master);
    ASSERT_TRUE(aircraft.openGate());
    ASSERT_TRUE(gs.waitFor("gate open")) << gs.output();

    // Keys are written as raw bytes, as a keyboard would send them: \r is Enter and \t is Tab. The
    // lambda returns nothing because ASSERT_EQ may only be used in a void function.
    auto type = [&](const std::string& keys) { ASSERT_EQ(::write(terminal.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); };
    struct Refused {
        const char* keys;
        const char* message;
    };
    const Refused refused[] = {
        {"setyaw abc\r", "error: setyaw takes a number, got \"abc\"; nothing sent"},
        {"setyaw nan\r", "error: setyaw takes a finite number, got \"nan\"; nothing sent"},
        {"setyaw 1 2\r", "error: setyaw takes one number, got \"1 2\"; nothing sent"},
        {"sety 1\r", "error: unknown command \"sety\" (type help for the list); nothing sent"},
        {"beginupdate\r", "error: beginupdate is sent by the station itself"},
    };
    std::size_t at = 0;
    for (const Refused& r : refused) {
        type(r.keys);
        auto p = gs.waitFor(r.message, at);
        ASSERT_TRUE(p) << r.keys << "\n" << gs.output();
        // waitFor gives the position just after its match. Searching on from there keeps a message
        // for an earlier line from passing for this one.
        at = *p;
    }
    // Tab completes the common part of the setthrottle commands.
    type("setthr\t 1.5\r");
    auto first = aircraft.receive();
    ASSERT_TRUE(first) << gs.output();
    // The completion stops at "setthrottle", which setthrottlep, setthrottlei and setthrottled
    // share, so the typed value goes to subtype 9.
    EXPECT_EQ(first->kind, (ground::MessageKind{1, 9})) << "the refused lines sent nothing before it";
    EXPECT_EQ(ground::readFloat(first->payload, 0), 1.5f);
    aircraft.ack(first->id);
    // Ctrl-P brings the line back from the history; it goes out as a new command.
    type("\x10\r");
    auto again = aircraft.receive();
    ASSERT_TRUE(again) << gs.output();
    EXPECT_EQ(again->kind, first->kind);
    EXPECT_EQ(again->payload, first->payload);
    // A line recalled from the history is a new command, not a resend, so its id must differ.
    EXPECT_NE(again->id, first->id);
    aircraft.ack(again->id);
    ASSERT_TRUE(gs.waitFor("ack setthrottle 1.5 (id " + std::to_string(again->id) + ")")) << gs.output();

    // The aircraft flies on this station's updates: the first quit only warns.
    type("quit\r");
    // The second quit is typed only after the warning is seen, so it is certain to be taken as the
    // confirmation.
    ASSERT_TRUE(gs.waitFor("quit again within 10 s")) << gs.output();
    type("quit\r");
    EXPECT_EQ(gs.wait(), 0) << gs.output();
    EXPECT_NE(readFile(history).find("setthrottle 1.5"), std::string::npos);
}

TEST(GsSession, TcpLinkReconnectsAndKeepsWhatWasReceived) {
    TcpServer server;
    const TempDir out("tcp");
    GsProcess gs(baseArgs("tcp:127.0.0.1:" + std::to_string(server.port()), out));
    const int first = server.accept();
    ASSERT_GE(first, 0) << gs.output();
    AircraftSide aircraft(first);
    ASSERT_TRUE(aircraft.openGate());
    ASSERT_TRUE(gs.waitFor("gate open")) << gs.output();
    aircraft.send(logPacket(dumpHeader(3)));
    aircraft.send(logPacket(dumpRow(1)));
    // The dump must have begun before the connection is cut, or the test would not show that it
    // continues across the loss.
    ASSERT_TRUE(gs.waitFor("log: dump begun")) << gs.output();
    server.closeClient();
    ASSERT_TRUE(gs.waitFor("link: lost")) << gs.output();

    const int second = server.accept();
    ASSERT_GE(second, 0) << gs.output();
    // The aircraft goes on with the dump on the new connection, with no new announcement and no
    // second header.
    aircraft.setFd(second);
    aircraft.send(logPacket(dumpRow(2)));
    aircraft.send(logPacket(dumpRow(3)));
    EXPECT_EQ(gs.wait(), 0) << gs.output();
    EXPECT_NE(gs.output().find("link: connected again"), std::string::npos);
    // Row 1 came over the first connection and rows 2 and 3 over the second; the file joins them
    // without a gap or a marker.
    EXPECT_EQ(readFile(out / "flight.tsv"), dumpHeader(3) + dumpRow(1) + dumpRow(2) + dumpRow(3));
}

TEST(GsSession, MotionCaptureIsForwardedAndStaleInputHeldBack) {
    Pty pty;
    const TempDir out("mocap");
    GsProcess gs({pty.slavePath, "--out", out.string(), "--no-prompt", "--status-every", "0.3", "--mocap",
                  "udp:127.0.0.1:0", "--rate", "20", "--stale", "0.2"});
    // Port 0 was asked for, so the real port is known only from this line. The position returned
    // lies just after the match, where the digits start.
    auto p = gs.waitFor("motion capture udp 127.0.0.1:");
    ASSERT_TRUE(p) << gs.output();
    const int port = std::atoi(gs.output().c_str() + *p);
    ASSERT_GT(port, 0);
    AircraftSide aircraft(pty.master);
    ASSERT_TRUE(aircraft.openGate());
    ASSERT_TRUE(gs.waitFor("gate open")) << gs.output();

    // Measurements keep coming until the aircraft has seen several forwarded; then they stop.
    std::vector<ground::Pose> sent;
    std::vector<ground::PositionUpdate> got;
    for (int i = 0; got.size() < 4; ++i) {
        // Bounds the number of attempts, so the test fails instead of running on if no updates
        // come through.
        ASSERT_LT(i, 500) << gs.output();
        // Each step gives a different pose: i = 2 has y 0.5 and x -3. A forwarded pose can
        // therefore be found in the list of those sent, and swapped axes would match none.
        const ground::Pose pose{0.25f * i, -1.0f - i, 1.5f, 0.01f, -0.02f, 0.5f};  // y, x, alt, roll, pitch, yaw
        sent.push_back(pose);
        char d[160];
        // The datagram puts x before y. Nine significant digits are enough for a float to be read
        // back exactly. The time grows by a second each step (0.02, 1.02, 2.02), so no datagram is
        // out of order.
        std::snprintf(d, sizeof d, "%d.02 %.9g %.9g %.9g %.9g %.9g %.9g\n", i, pose.x, pose.y, pose.alt, pose.roll,
                      pose.pitch, pose.yaw);
        ASSERT_GT(udpSend(port, d), 0);
        // Takes in the updates that have arrived, and its short wait also paces the measurements.
        while (auto u = aircraft.receive(true, 20ms)) {
            if (u->kind != kind::kUpdate) continue;
            aircraft.ack(u->id);
            got.push_back(*ground::decodePosition(u->payload));
        }
    }
    auto stale = gs.waitFor("mocap: stale");
    ASSERT_TRUE(stale) << gs.output();
    ASSERT_TRUE(gs.waitFor("status:", *stale));
    // Waits for a second status line after the first, so that the station has spent at least a
    // full status interval without fresh input.
    ASSERT_TRUE(gs.waitFor("status:", *gs.waitFor("status:", *stale)));
    while (auto u = aircraft.receive(true, 100ms))
        if (u->kind == kind::kUpdate) got.push_back(*ground::decodePosition(u->payload));
    gs.signal(SIGTERM);
    EXPECT_EQ(gs.wait(), 0);

    for (std::size_t i = 0; i < got.size(); ++i) {
        // Consecutive numbers from 1 also show that the test received no update twice and missed
        // none in between.
        EXPECT_EQ(got[i].measurement, static_cast<std::int32_t>(i + 1)) << "numbers count up from 1";
        EXPECT_NE(std::find(sent.begin(), sent.end(), got[i].pose), sent.end())
            << "update " << i << " carries a measurement as sent, x and y in their places";
    }
    EXPECT_NE(gs.output().find("mocap: measurements arriving"), std::string::npos);
    const auto summary = nlohmann::json::parse(readFile(out / "session.json"));
    // got also holds the updates collected after the stale report, so this count agrees only if
    // the drain before the signal took in the last of them.
    EXPECT_EQ(summary["ground_station"]["position_updates"]["sent"], got.size());
    EXPECT_GT(summary["ground_station"]["position_updates"]["skipped"], 0) << "stale input is not forwarded";
}

}  // namespace
}  // namespace gstest
