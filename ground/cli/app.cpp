// The quad-gs session: set-up from the options, the event loop, the console view and the end.
#include "ground/cli/app.h"

#include <asio/signal_set.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ground/cli/prompt.h"
#include "ground/gs_input.h"
#include "ground/gs_view.h"
#include "ground/link.h"
#include "ground/mocap_udp.h"
#include "ground/station.h"
#include "ground/summary.h"

namespace gs {

using namespace ground;
namespace fs = std::filesystem;

namespace {

// A first quit asked in flight counts for this long, and housekeeping() then forgets it. The text
// in requestQuit() spells out the same 10 s, so change both together.
constexpr Time kQuitConfirm = 10 * kSeconds;
// Time limits, staleness and the end of the dump are checked once per period, so they can be
// noticed up to about this much late.
constexpr Time kHousekeeping = 100 * kMillis;

// runs/gs-<date-time>, or with -2, -3, ... when that exists: two sessions started in the same
// second never share a folder.
std::string defaultOutDir() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "runs/gs-%Y%m%d-%H%M%S", &tm);
    std::error_code ec;
    fs::create_directories("runs", ec);
    // The first try uses the bare time stamp and the second adds -2. The loop is bounded, so it
    // cannot run forever.
    for (int n = 1; n < 10000; ++n) {
        const std::string dir = n == 1 ? std::string(buf) : std::string(buf) + "-" + std::to_string(n);
        // create_directory() returns true only when it made the folder itself. An existing one
        // gives false without an error, and the loop goes on to the next suffix. Creating and
        // testing are a single step, so two sessions cannot both claim one name.
        if (fs::create_directory(dir, ec)) return dir;
        if (ec) break;  // the folder above cannot be written: the error comes with the folder's use
    }
    return buf;
}

// What a session writes into its folder; a folder holding any of them holds a session.
constexpr const char* kSessionFiles[] = {"flight.tsv", "session.txt", "session.json"};

// A kind that findCommand() does not know is shown by its numbers, so that an unexpected packet
// can still be identified.
std::string kindName(MessageKind k) {
    if (auto c = findCommand(k)) return std::string(c->name);
    return "type " + std::to_string(k.type) + " subtype " + std::to_string(k.subtype);
}

// Takes a span in the session's Time unit, where 2.5 * kMillis gives "2.5 ms".
std::string ms(Time t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(t) / kMillis);
    return buf;
}

// %g drops trailing zeros: 10 becomes "10 s" and 0.2 becomes "0.2 s".
std::string secs(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", s);
    return buf;
}

std::string hz(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g Hz", r);
    return buf;
}

// Everything after prepare() happens in handlers on the one io_context that run() drives, so the
// members need no locks. Bytes from the link go into the station. The station reports back through
// onRecord(), onCommand() and onProgress(), which turn events into lines for show(), and it sends
// through the function given to its constructor. Whatever may change the station's next deadline
// must be followed by rearm(). The session finishes through end(), which stops the io_context.
class App {
  public:
    // Members are built in the order of their declaration, so io_ must stay declared ahead of the
    // timers and the signal set that take it.
    explicit App(const Options& o)
        : o_(o), t0_(std::chrono::steady_clock::now()), wake_(io_), house_(io_), signals_(io_) {}
    int run();

  private:
    std::optional<int> prepare();
    // The session clock: nanoseconds since the App was built, from a monotonic clock, so that
    // changes of the wall time do not disturb it. Station, tracker and time stamps all use it, and
    // rearm() turns it back into a steady_clock point by adding t0_.
    Time now() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0_)
            .count();
    }
    void show(const std::string& text);
    // Goes to stderr only, without a time stamp or a transcript entry, because set-up can fail
    // before the transcript is open.
    void fail(const std::string& text) { std::fprintf(stderr, "quad-gs: error: %s\n", text.c_str()); }

    void onLinkBytes(std::span<const std::uint8_t> bytes);
    void onLinkState(Link::State s, const std::string& detail);
    void onRecord(const Station::Record& r);
    void onCommand(const Station::CommandStatus& c);
    void onProgress(const LogCapture::Progress& p);
    void onLine(std::optional<std::string> line);
    void submit(const AircraftCommand& cmd, Time at);
    void checkGate();
    void showGate();
    void rearm();
    void housekeeping();
    StatusFigures figures();
    void showStatus();
    void requestQuit(bool force);
    void armSignals();
    void end(const std::string& reason);
    int exitCode() const;
    void writeSummary();

    Options o_;
    asio::io_context io_;
    std::chrono::steady_clock::time_point t0_;
    asio::steady_timer wake_, house_;
    asio::signal_set signals_;
    std::unique_ptr<Link> link_;
    std::unique_ptr<Station> station_;
    // Declared before mocap_, which is handed this tracker, so that it is destroyed after it.
    MocapTracker tracker_;
    std::unique_ptr<MocapReceiver> mocap_;
    std::string mocapWhere_;
    std::unique_ptr<Prompt> prompt_;
    std::unique_ptr<PipeReader> pipe_;
    std::ofstream transcript_;
    fs::path outDir_;
    std::vector<ScriptEntry> script_;

    // What the view has already told about one command. onCommand() compares it with the station's
    // current status and prints only the differences.
    struct Shadow {
        std::string text;
        Station::CommandState state = Station::CommandState::Scheduled;
        int sends = 0;
        bool response = false;
    };
    // Entry i belongs to station_->commands()[i]. submit() adds to both in step, and onCommand()
    // and showStatus() rely on the matching index.
    std::vector<Shadow> shadows_;
    std::uint16_t nextId_ = kFirstCommandId;
    std::uint64_t packetsOut_ = 0, packetsDropped_ = 0;
    bool gateShown_ = false;
    bool scriptScheduled_ = false;
    // Set by onCommand() when it has shown a response next to its command, and cleared by the
    // Response record that follows, so that the same text is not printed twice.
    bool responseTaken_ = false;
    std::uint64_t unmatchedSeen_ = 0;
    std::size_t dumpPackets_ = 0;  // packets of the dump so far, damaged ones included
    std::size_t damagedSeen_ = 0;
    std::vector<std::string> damagedWhere_;
    std::size_t nextProgressStep_ = 1;  // tenths of the dump
    // Empty until the first fresh measurement, which tells "not started yet" from "gone stale".
    std::optional<bool> mocapFresh_;
    Time lastStatusAt_ = 0;
    // One second before the start, so that a bad datagram at time 0 already passes the
    // once-a-second test.
    Time lastBadMocapAt_ = -kSeconds;
    std::optional<Time> quitAskedAt_;
    // Stays true after a later loss, so the connect timeout applies to the first connection only.
    bool linkEverUp_ = false;
    bool linkFailed_ = false;
    bool ended_ = false;
    std::string endReason_;
};

int App::run() {
    // A value here is the exit code of a failed set-up; without one, the session is ready to run.
    if (auto code = prepare()) return *code;
    io_.run();
    // The input readers are destroyed only now, after the loop, because end() may have been called
    // from within one of their callbacks. The closing line below then goes straight to stdout
    // instead of through show().
    prompt_.reset();
    pipe_.reset();
    const int code = exitCode();
    std::printf("quad-gs: %s; exit %d\n", endReason_.c_str(), code);
    std::fflush(stdout);
    return code;
}

std::optional<int> App::prepare() {
    const LinkSpecResult spec = parseLinkSpec(o_.link);
    if (!spec.spec) {
        fail(spec.error);
        return kExitUsage;
    }
    // Everything the operator gave is checked before the first byte goes out.
    std::vector<AircraftCommand> once;
    // Mistakes in commands, script lines and the motion-capture address are gathered, so that one
    // run reports them together. A bad link or an unreadable script returns at once.
    bool bad = false;
    for (const std::string& c : o_.commands) {
        ParsedInput in = parseCommand(c);
        if (!in.ok()) {
            fail("--command \"" + c + "\": " + in.error);
            bad = true;
        } else if (in.command) {
            once.push_back(std::move(*in.command));
        }
    }
    if (!o_.script.empty()) {
        std::ifstream f(o_.script, std::ios::binary);
        if (!f) {
            fail("cannot read the script " + o_.script);
            return kExitUsage;
        }
        std::stringstream ss;
        ss << f.rdbuf();
        Script s = parseScript(ss.str(), o_.script);
        for (const std::string& e : s.errors) fail(e);
        if (!s.errors.empty()) bad = true;
        script_ = std::move(s.entries);
    }
    std::optional<UdpSpec> udp;
    if (!o_.mocap.empty()) {
        UdpSpecResult u = parseUdpSpec(o_.mocap);
        if (!u.spec) {
            fail("--mocap " + u.error);
            bad = true;
        }
        udp = u.spec;
    }
    if (bad) {
        std::fprintf(stderr, "quad-gs: nothing was sent\n");
        return kExitUsage;
    }

    // Picked only once the options have passed, because defaultOutDir() creates the folder it
    // returns.
    outDir_ = o_.outDir.empty() ? fs::path(defaultOutDir()) : fs::path(o_.outDir);
    // Another flight's log is never overwritten by accident.
    for (const char* f : kSessionFiles) {
        if (!fs::exists(outDir_ / f)) continue;
        // Without --force the first file found ends the set-up, before anything has been removed.
        if (!o_.force) {
            fail(outDir_.string() + " already holds a " + f + "; give another --out, or --force to replace it");
            return kExitUsage;
        }
        std::error_code rm;
        fs::remove(outDir_ / f, rm);  // an old file this session may not write must not pass for its own
    }
    const bool tcp = spec.spec->kind == LinkSpec::Kind::Tcp;
    link_ = makeLink(io_, *spec.spec);
    // A serial device is opened here, so a wrong one ends the run at once with the link's exit
    // code. A TCP connection is made after start(), and housekeeping() watches over its time
    // limit. The cast relies on makeLink() returning a SerialLink for each kind other than Tcp.
    if (!tcp) {
        if (auto e = static_cast<SerialLink&>(*link_).openNow()) {
            fail(*e);
            return kExitLink;
        }
    }
    std::error_code ec;
    fs::create_directories(outDir_, ec);
    if (ec) {
        fail("cannot create the output folder " + outDir_.string() + ": " + ec.message());
        return kExitUsage;
    }
    // Opened before the first show(), or the opening lines would be missing from it. If it cannot
    // be opened, show() skips it and the session goes on.
    transcript_.open(outDir_ / "session.txt", std::ios::binary | std::ios::trunc);
    if (udp) {
        MocapTracker::Options mo;
        mo.staleAfter = static_cast<Time>(o_.staleAfter * kSeconds);
        tracker_ = MocapTracker(mo);
        // The receiver is given the session clock, so that its measurement times can be compared
        // with those the station asks for.
        mocap_ = std::make_unique<MocapReceiver>(io_, tracker_, [this] { return now(); });
        if (auto e = mocap_->open(udp->host, udp->port)) {
            fail(*e);
            return kExitLink;
        }
        // Shows the port actually bound, read back from the receiver, not the one asked for.
        mocapWhere_ = "udp " + udp->host + ":" + std::to_string(mocap_->localPort());
        mocap_->setBadListener([this](const std::string& from, const std::string& why) {
            const Time t = now();
            // At most one such line a second. The total in the message comes from the tracker, not
            // from the number of lines shown.
            if (t - lastBadMocapAt_ < kSeconds) return;  // a broken sender would flood the view
            lastBadMocapAt_ = t;
            show("mocap: datagram from " + from + " is not a measurement: " + why + " (" +
                 std::to_string(tracker_.counters().bad) + " so far)");
        });
    }

    Station::Options so;
    // The rate is a divisor and has to be above zero: 10 Hz gives a period of 100 ms.
    so.updatePeriod = static_cast<Time>(kSeconds / o_.rate);
    // TCP loses nothing, so a pause inside a packet is only the sender's scheduling. A serial
    // line's bytes are time-stamped when this program reads them, late under load: a generous
    // limit still frees the decoder from a packet whose tail was lost.
    so.gapLimit = tcp ? 0 : 100 * kMillis;
    // Each call counts as one packet, sent or dropped by the state of the link at that moment. The
    // bytes are handed to the link in both cases.
    station_ = std::make_unique<Station>(
        [this](std::span<const std::uint8_t> bytes) {
            if (link_->state() == Link::State::Up)
                ++packetsOut_;
            else
                ++packetsDropped_;
            link_->send(bytes);
        },
        so);
    // Without motion capture no source is set, and no position updates go out.
    if (mocap_) station_->setPoseSource([this](Time t) { return tracker_.poseAt(t); });
    station_->setRecordListener([this](const Station::Record& r) { onRecord(r); });
    station_->setCommandListener([this](const Station::CommandStatus& c) { onCommand(c); });
    station_->log().setProgressListener([this](const LogCapture::Progress& p) { onProgress(p); });
    station_->log().saveTo(outDir_ / "flight.tsv");

    // Auto wants a terminal on both input and output, while On does without one on output. On with
    // redirected input still gets no prompt and falls through to the pipe reader, and Off reads no
    // input at all.
    bool usePrompt = o_.prompt == Options::PromptMode::On ||
                     (o_.prompt == Options::PromptMode::Auto && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO));
    if (usePrompt && !isatty(STDIN_FILENO)) usePrompt = false;
    if (usePrompt) {
        std::string history = o_.historyFile;
        if (history.empty()) {
            // Without HOME the path stays empty.
            if (const char* home = std::getenv("HOME")) history = std::string(home) + "/.quad_gs_history";
        }
        prompt_ = std::make_unique<Prompt>(io_, [this](std::optional<std::string> l) { onLine(std::move(l)); },
                                           completionNames(), history);
    } else if (o_.prompt != Options::PromptMode::Off && PipeReader::usable()) {
        // This callback takes a plain string, so the pipe cannot pass on the "no line" value that
        // onLine() treats as a request to quit.
        pipe_ = std::make_unique<PipeReader>(io_, [this](std::string l) { onLine(std::move(l)); });
    }

    show("quad-gs: link " + link_->describe() + "; motion capture " +
         (mocap_ ? mocapWhere_ + ", position updates at " + hz(o_.rate) : std::string("off")) +
         "; output in " + outDir_.string());
    if (!script_.empty())
        show("script " + o_.script + ": " + std::to_string(script_.size()) +
             " commands, timed from the opening of the arming gate");
    // Time 0 is already past, so these are due the moment the gate opens, unlike script entries,
    // which are scheduled only after that.
    for (const AircraftCommand& c : once) submit(c, 0);

    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    signals_.add(SIGHUP);
    // Window size changes matter only to the prompt that has to redraw.
    if (prompt_) signals_.add(SIGWINCH);
    armSignals();

    // Started after the station, its listeners and the input are in place, since its callbacks use
    // them.
    link_->start({[this](std::span<const std::uint8_t> b) { onLinkBytes(b); },
                  [this](Link::State s, const std::string& d) { onLinkState(s, d); }});
    // The first pass runs directly; each pass then sets the timer for the next.
    housekeeping();
    return std::nullopt;
}

void App::show(const std::string& text) {
    const std::string line = timeStamp(now()) + " " + text;
    if (prompt_) {
        prompt_->print(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (transcript_) {
        transcript_ << line << '\n';
        // Flushed line by line, so that the transcript is up to date even if the program dies.
        transcript_.flush();
    }
}

void App::onLinkBytes(std::span<const std::uint8_t> bytes) {
    if (ended_) return;
    // The listeners run inside this call. The gate is checked only after it returns, and the timer
    // is set last because both steps may have moved the next deadline.
    station_->onBytes(bytes, now());
    checkGate();
    rearm();
}

void App::onLinkState(Link::State s, const std::string& detail) {
    if (s == Link::State::Up) linkEverUp_ = true;
    // A packet cut off by the loss is reported now; the next one starts afresh on the new link.
    if (s == Link::State::Down && station_) station_->finish();
    if (s == Link::State::Closed) return;
    show("link: " + detail);
    // Once the gate is taken as open this test fails, so a reconnection does not repeat the step.
    if (s == Link::State::Up && o_.gateOpen && !station_->gateOpen()) {
        // A station started again mid-flight: the aircraft left its gate long ago and waits for
        // updates, not for an answer.
        gateShown_ = true;
        show("gate taken as open (--gate-open): forwarding and commanding at once");
        // Comes after gateShown_ is set and the line is shown: held commands may go out from here,
        // and onCommand() would otherwise announce the gate in the usual words.
        station_->assumeGateOpen(now());
        checkGate();
        rearm();
    }
}

void App::onRecord(const Station::Record& r) {
    using What = Station::Record::What;
    const LogCapture& log = station_->log();
    switch (r.what) {
        case What::Announcement:
            show("ready: \"" + printable(r.text) + "\"; answered with beginupdate");
            break;
        case What::Ack:
            // The record does not say whether the ack matched a packet, so a rise in the station's
            // counter since the last look tells it. Acks of commands are shown by onCommand().
            if (station_->counters().unmatchedAcks > unmatchedSeen_) {
                unmatchedSeen_ = station_->counters().unmatchedAcks;
                show("ack of id " + (r.ackedId ? std::to_string(*r.ackedId) : std::string("?")) +
                     ", which matches nothing this station sent");
            }
            break;
        case What::Response:
            if (responseTaken_)
                responseTaken_ = false;
            else
                show("response: " + printable(r.text));
            break;
        case What::Log:
            // Counts the header too, so the dump's first packet is number 1 and its first row
            // number 2.
            ++dumpPackets_;
            // A packet that starts with '#' is the header. It may hold several lines, of which
            // only those starting with '#' are shown.
            if (r.text.starts_with('#')) {
                std::istringstream lines(r.text);
                std::string l;
                while (std::getline(lines, l)) {
                    if (l.starts_with('#')) show("log: " + printable(l));
                }
                show(std::string("log: dump begun") +
                     (log.progress().declared
                          ? ", " + std::to_string(*log.progress().declared) + " rows declared"
                          : ", no sample size declared") +
                     "; saving to " + log.savePath().string());
            } else if (o_.showRows) {
                show("log: " + printable(r.text));
            }
            break;
        case What::Other:
            show("packet from the aircraft: " + kindName(r.packet.kind) + ", id " + std::to_string(r.packet.id) +
                 ", " + std::to_string(r.packet.payload.size()) + " payload bytes");
            break;
        case What::Damaged:
        case What::Truncated: {
            std::string text = r.what == What::Damaged ? "checksum failure: " + kindName(r.packet.kind) + ", id " +
                                                             std::to_string(r.packet.id) + ", " +
                                                             std::to_string(r.packet.payload.size()) +
                                                             " payload bytes"
                                                       : std::string("packet cut off part-way");
            // The damage count of the log went up, so the station took this packet as part of the
            // dump. If not, it was some other packet and the row numbering must not move.
            if (log.progress().damaged > damagedSeen_) {
                damagedSeen_ = log.progress().damaged;
                ++dumpPackets_;
                // With the header as packet 1, a damaged fifth packet is row 4.
                const std::string where =
                    dumpPackets_ == 1 ? "the header packet" : "row " + std::to_string(dumpPackets_ - 1);
                damagedWhere_.push_back(where);
                text += "; " + where + " of the log is marked damaged";
            }
            show(text);
            break;
        }
    }
}

void App::onCommand(const Station::CommandStatus& c) {
    using S = Station::CommandState;
    // The index is worked out from the address, so c must be a reference into the station's own
    // command list, not a copy. This is also why the list must not grow while a listener runs.
    const std::size_t i = static_cast<std::size_t>(&c - station_->commands().data());
    if (i >= shadows_.size()) return;
    Shadow& sh = shadows_[i];
    showGate();  // held commands go out the moment the gate opens: say that first
    const std::string what = sh.text + " (id " + std::to_string(c.packet.id) + ")";
    // sends goes up once per transmission, so this catches the first send and each repeat. With
    // maxResends at 3, the second send reads "2 of 4", as the first one counts too.
    if (c.state == S::AwaitingAck && c.sends > sh.sends) {
        if (c.sends == 1)
            show("sent " + what);
        else
            show("no ack for " + what + " within " + ms(station_->options().ackTimeout) + "; sent again (" +
                 std::to_string(c.sends) + " of " + std::to_string(station_->options().maxResends + 1) + ")");
    }
    if (c.state == S::Acknowledged && sh.state != S::Acknowledged) {
        // Measured from the first send even after repeats, so it includes the time spent waiting
        // for lost answers.
        const Time after = *c.ackedAt - *c.firstSentAt;
        // A command already given up as lost can still be acknowledged, and is then reported as
        // late.
        show(std::string(sh.state == S::Lost ? "late ack " : "ack ") + what + " after " + ms(after) +
             (c.sends > 1 ? " and " + std::to_string(c.sends) + " sends" : ""));
    }
    if (c.state == S::Lost && sh.state != S::Lost)
        show("lost " + what + ": no acknowledgement after " + std::to_string(c.sends) + " sends");
    if (c.response && !sh.response) {
        responseTaken_ = true;
        show("response to " + what + ": " + printable(*c.response));
    }
    // Updated last, since the tests above need the old values.
    sh.state = c.state;
    sh.sends = c.sends;
    sh.response = c.response.has_value();
}

void App::onProgress(const LogCapture::Progress& p) {
    // Without a declared, non-zero row count there is no tenth to measure.
    if (prompt_ || !p.declared || *p.declared == 0) return;
    // Without a prompt to carry a live bar, one line per tenth of the dump.
    const std::size_t done = p.rows + p.damaged;
    // With 200 rows declared the first line comes at 20. If 45 are in by then, the step moves from
    // 1 to 3, so one line stands for both tenths and the next comes at 60. After the last row the
    // step is 11, which cannot be reached.
    if (done * 10 < nextProgressStep_ * *p.declared) return;
    while (nextProgressStep_ <= 10 && done * 10 >= nextProgressStep_ * *p.declared) ++nextProgressStep_;
    const LogCapture& log = station_->log();
    show(progressBar(p, *log.lastPacketAt() - *log.firstPacketAt()));
}

void App::onLine(std::optional<std::string> line) {
    if (ended_) return;
    // No line means the input of the prompt has ended, which is handled like an ordinary quit,
    // question included.
    if (!line) {
        requestQuit(false);
        return;
    }
    ParsedInput in = parseInput(*line);
    if (in.empty) return;
    if (!in.ok()) {
        show("error: " + in.error + "; nothing sent");
        return;
    }
    if (in.prompt) {
        switch (*in.prompt) {
            case PromptCommand::Help: {
                std::istringstream lines(helpText());
                std::string l;
                while (std::getline(lines, l)) show(l);
                break;
            }
            case PromptCommand::Status:
                showStatus();
                break;
            case PromptCommand::Quit:
                requestQuit(false);
                break;
            case PromptCommand::ForceQuit:
                requestQuit(true);
                break;
        }
        return;
    }
    submit(*in.command, now());
}

void App::submit(const AircraftCommand& cmd, Time at) {
    const std::uint16_t id = nextId_;
    // Ids run up to 0xFFFF and then start again at kFirstCommandId, not at 0, so commands stay out
    // of the range below it.
    nextId_ = nextId_ == 0xFFFF ? kFirstCommandId : static_cast<std::uint16_t>(nextId_ + 1);
    // Added before the station hears of the command, so that a listener called from the steps
    // below finds its entry.
    shadows_.push_back({cmd.text});
    station_->scheduleCommand(at, Packet{cmd.info.kind, id, cmd.payload});
    // Only a command that is due already is reported as held; one set for later would be waiting
    // anyway.
    if (!station_->gateOpen() && at <= now())
        show("queued " + cmd.text + " (id " + std::to_string(id) + ") until the arming gate opens");
    // Sends a due command now instead of at the next timer wake-up.
    station_->tick(now());
    rearm();
}

void App::showGate() {
    // Both onCommand() and checkGate() come here, whichever notices the gate first, and the flag
    // keeps it to one message.
    if (gateShown_ || !station_->gateOpen()) return;
    gateShown_ = true;
    show(std::string(station_->gateInferred()
                         ? "gate open: no announcement for " + ms(station_->options().gateSilence) +
                               " after the beginupdate answer, so the aircraft took it (its acknowledgement was lost); "
                         : "gate open: the aircraft took the beginupdate answer; ") +
         (mocap_ ? "forwarding motion capture" : "no motion capture given, so no position updates"));
}

// Never from inside the station's listeners: scheduling adds to the commands they walk through.
void App::checkGate() {
    showGate();
    if (scriptScheduled_ || !station_->gateOpen()) return;
    scriptScheduled_ = true;
    // Script times count from the opening itself, not from when it was noticed: an entry at 2 s
    // with the gate opened at 30 s is due at 32 s.
    const Time opened = *station_->gateOpenedAt();
    for (const ScriptEntry& e : script_) submit(e.command, opened + e.after);
}

void App::rearm() {
    if (ended_) return;
    const Time next = station_->nextWakeup();
    if (next == kNever) {
        wake_.cancel();
        return;
    }
    // Setting a new expiry cancels the wait still pending, whose handler then gets an error and
    // returns. So there is one live wake-up however often this is called.
    wake_.expires_at(t0_ + std::chrono::nanoseconds(next));
    wake_.async_wait([this](asio::error_code ec) {
        if (ec || ended_) return;
        station_->tick(now());
        checkGate();
        rearm();
    });
}

StatusFigures App::figures() {
    const Station::Counters& c = station_->counters();
    StatusFigures f;
    f.link = toString(link_->state());
    // Good packets only. Those with a failed checksum are counted on their own below, and cut-off
    // ones appear only in the full status.
    f.packetsIn = c.announcements + c.acks + c.responses + c.logPackets + c.otherPackets;
    f.packetsOut = packetsOut_;
    f.checksumFailures = c.damagedPackets;
    f.mocapConfigured = mocap_ != nullptr;
    if (mocap_) {
        f.mocapRate = tracker_.rate(now());
        f.mocapStale = tracker_.stale(now());
    }
    f.gateOpen = station_->gateOpen();
    return f;
}

void App::showStatus() {
    show("status: " + statusLine(figures()));
    const Station::Counters& c = station_->counters();
    show("  position updates: " + std::to_string(c.updatesSent) + " sent, " + std::to_string(c.updatesAcked) +
         " acknowledged, " + std::to_string(c.updatesSkipped) + " held back (no fresh measurement)");
    show("  link: " + std::to_string(link_->counters().bytesIn) + " bytes in, " +
         std::to_string(link_->counters().bytesOut) + " bytes out, " + std::to_string(packetsDropped_) +
         " packets dropped while down; " + std::to_string(c.truncatedPackets) + " packets cut off, " +
         std::to_string(c.strayBytes) + " stray bytes");
    for (std::size_t i = 0; i < shadows_.size(); ++i) {
        const Station::CommandStatus& s = station_->commands()[i];
        const char* state = s.state == Station::CommandState::Scheduled      ? "waiting"
                            : s.state == Station::CommandState::AwaitingAck  ? "awaiting ack"
                            : s.state == Station::CommandState::Acknowledged ? "acknowledged"
                                                                             : "lost";
        show("  " + shadows_[i].text + " (id " + std::to_string(s.packet.id) + "): " + state +
             (s.response ? ", response \"" + printable(*s.response) + "\"" : ""));
    }
    const LogCapture& log = station_->log();
    if (log.started()) show("  " + progressBar(log.progress(), *log.lastPacketAt() - *log.firstPacketAt()));
}

void App::housekeeping() {
    if (ended_) return;
    const Time t = now();
    if (o_.maxTime > 0 && t >= static_cast<Time>(o_.maxTime * kSeconds)) {
        end("time limit of " + secs(o_.maxTime) + " reached");
        return;
    }
    // Only the wait for a first connection can fail the session; a link lost later does not end it
    // here.
    if (!linkEverUp_ && t >= static_cast<Time>(o_.connectTimeout * kSeconds)) {
        linkFailed_ = true;
        end("no link to the aircraft within " + secs(o_.connectTimeout));
        return;
    }
    if (mocap_) {
        const bool fresh = !tracker_.stale(t);
        // Holds both for "nothing seen yet" and for "was stale", and the text tells the two apart.
        if (fresh && mocapFresh_ != true)
            show(std::string(mocapFresh_ ? "mocap: fresh again" : "mocap: measurements arriving") + ", " +
                 std::to_string(tracker_.rate(t)) + "/s");
        else if (!fresh && mocapFresh_ == true)
            show("mocap: stale: no measurement for " + secs(o_.staleAfter) + "; position updates held back");
        // While nothing has ever arrived the value stays empty, so silence from the start is not
        // reported as stale.
        if (fresh || mocapFresh_) mocapFresh_ = fresh;
    }
    const LogCapture& log = station_->log();
    if (log.started()) {
        // With keepRunning neither a complete nor a stalled dump ends the session.
        if (log.progress().complete() && !o_.keepRunning) {
            end("log dump complete");
            return;
        }
        // The idle time runs from the last packet of the dump, so a slow dump goes on as long as
        // packets keep coming.
        if (!log.progress().complete() && t - *log.lastPacketAt() >= static_cast<Time>(o_.logIdle * kSeconds)) {
            if (!o_.keepRunning) {
                end("log dump stopped: nothing for " + secs(o_.logIdle));
                return;
            }
        }
    }
    if (quitAskedAt_ && t - *quitAskedAt_ > kQuitConfirm) quitAskedAt_.reset();
    if (prompt_) {
        // The prompt's status is renewed on each pass, with the dump's progress taking over while
        // rows are coming in. Without a prompt, status lines are printed only every statusEvery
        // seconds.
        prompt_->setStatus(log.started() && !log.progress().complete()
                               ? progressBar(log.progress(), *log.lastPacketAt() - *log.firstPacketAt(), 10)
                               : promptStatus(figures()));
    } else if (o_.statusEvery > 0 && t - lastStatusAt_ >= static_cast<Time>(o_.statusEvery * kSeconds)) {
        lastStatusAt_ = t;
        show("status: " + statusLine(figures()));
    }
    // Set at the end of a pass, so passes never overlap. The returns above that follow end() leave
    // it unset, and the cycle stops.
    house_.expires_after(std::chrono::nanoseconds(kHousekeeping));
    house_.async_wait([this](asio::error_code ec) {
        if (!ec) housekeeping();
    });
}

void App::armSignals() {
    // One wait delivers one signal, so the handler has to arm itself again.
    signals_.async_wait([this](asio::error_code ec, int sig) {
        if (ec || ended_) return;
        if (sig == SIGWINCH) {
            if (prompt_) prompt_->resize();
        } else if (sig == SIGINT) {
            requestQuit(false);  // asks first while the aircraft flies
        } else {
            end(sig == SIGTERM ? "terminated" : "hung up");
        }
        if (!ended_) armSignals();
    });
}

void App::requestQuit(bool force) {
    // Once the dump has started the flight counts as over, and before the gate opens it has not
    // begun; in both cases a quit needs no second word.
    const bool flying = station_->gateOpen() && !station_->log().started();
    // After a quit at 40 s, another at 45 s ends the session, while one at 52 s asks again because
    // housekeeping() has dropped the first.
    if (force || !flying || quitAskedAt_) {
        end("quit");
        return;
    }
    quitAskedAt_ = now();
    show("the aircraft is flying on the position updates of this station, and quitting stops them; "
         "quit again within 10 s (or quit!) to end the session");
}

void App::end(const std::string& reason) {
    if (ended_) return;
    // Comes first, so that a packet cut off part-way is still reported and counted before the
    // totals are drawn up.
    station_->finish();
    ended_ = true;
    endReason_ = reason;
    const LogCapture& log = station_->log();
    if (log.started()) {
        const LogCapture::Progress& p = log.progress();
        std::string text = "log saved to " + log.savePath().string() + ": " + std::to_string(p.rows) + " of " +
                           (p.declared ? std::to_string(*p.declared) : std::string("?")) + " rows";
        if (!damagedWhere_.empty()) {
            text += "; damaged (checksum failed or cut off): ";
            // Names at most 20 places: 25 damaged ones give 20 names and "and 5 more".
            for (std::size_t i = 0; i < damagedWhere_.size() && i < 20; ++i)
                text += (i ? ", " : "") + damagedWhere_[i];
            if (damagedWhere_.size() > 20) text += " and " + std::to_string(damagedWhere_.size() - 20) + " more";
        }
        // Damaged rows did arrive, so they are not missing: of 100 declared, 90 good and 3 damaged
        // leave 7 that never came.
        if (p.declared && p.rows + p.damaged < *p.declared)
            text += "; " + std::to_string(*p.declared - p.rows - p.damaged) + " rows never arrived";
        if (p.declared && p.damaged == 0 && p.rows == *p.declared) text += "; every checksum good";
        show(text);
    } else {
        show("no log dump received");
    }
    std::size_t acked = 0, lost = 0, unsent = 0, pending = 0;
    for (const Station::CommandStatus& c : station_->commands()) {
        switch (c.state) {
            case Station::CommandState::Acknowledged: ++acked; break;
            case Station::CommandState::Lost: ++lost; break;
            case Station::CommandState::Scheduled: ++unsent; break;
            case Station::CommandState::AwaitingAck: ++pending; break;
        }
    }
    if (!station_->commands().empty())
        show("commands: " + std::to_string(acked) + " acknowledged, " + std::to_string(lost) + " lost, " +
             std::to_string(pending) + " awaiting ack, " + std::to_string(unsent) + " never sent");
    // Needs endReason_ to be set, and is written while the link is still open.
    writeSummary();
    wake_.cancel();
    house_.cancel();
    asio::error_code ec;
    signals_.cancel(ec);
    link_->stop();
    if (mocap_) mocap_->close();
    // Lets io_.run() in run() return. The prompt and the pipe are left for run() to destroy, as
    // this may be running inside a callback of theirs.
    io_.stop();
}

int App::exitCode() const {
    if (linkFailed_) return kExitLink;
    const LogCapture& log = station_->log();
    if (log.started()) {
        const LogCapture::Progress& p = log.progress();
        // A dump without a declared size cannot be shown to be whole, so it counts as damaged. If
        // no dump came at all, the log has no say in the code.
        if (!p.declared || p.damaged > 0 || p.rows < *p.declared) return kExitLogDamaged;
    }
    // Anything short of an acknowledgement counts, including commands that were still waiting for
    // the gate and never sent.
    for (const Station::CommandStatus& c : station_->commands())
        if (c.state != Station::CommandState::Acknowledged) return kExitCommandLost;
    return kExitOk;
}

void App::writeSummary() {
    nlohmann::json j;
    j["end_reason"] = endReason_;
    // Worked out from the same state that run() uses after the loop, so the file and the process
    // report one code.
    j["exit_code"] = exitCode();
    j["seconds"] = static_cast<double>(now()) / kSeconds;
    j["link"] = {{"name", link_->describe()},
                 {"opens", link_->counters().opens},
                 {"bytes_in", link_->counters().bytesIn},
                 {"bytes_out", link_->counters().bytesOut},
                 {"packets_out", packetsOut_},
                 {"packets_dropped_while_down", packetsDropped_}};
    // The key is written in both cases, with null for a session without motion capture, so that a
    // reader of the file need not test for it.
    if (mocap_)
        j["mocap"] = {{"listen", mocapWhere_},
                      {"accepted", tracker_.counters().accepted},
                      {"out_of_order", tracker_.counters().outOfOrder},
                      {"bad", tracker_.counters().bad}};
    else
        j["mocap"] = nullptr;
    j["ground_station"] = summarize(*station_);
    std::ofstream(outDir_ / "session.json") << j.dump(2) << "\n";
}

}  // namespace

int run(const Options& options) {
    App app(options);
    return app.run();
}

}  // namespace gs
