// Run alone: ctest --preset host -R 'ConsoleTest'
// The console path: the firmware's printf and xil_printf through outbyte into UART1 and the
// console sink, formatted as the C library would, at the line's own pace.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "recording_peer.h"
#include "sim/board/board.h"
#include "sim/board/console.h"
#include "xil_printf.h"
#include "xuartps.h"

extern "C" int fw_printf(const char* format, ...);

namespace sim {
namespace {

std::string reference(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string reference(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

struct FormatCase {
    const char* call;
    void (*print)();
    std::string (*expected)();
};
#define FORMAT_CASE(...)                                                                     \
    FormatCase {                                                                             \
#__VA_ARGS__, [] { xil_printf(__VA_ARGS__); }, [] { return reference(__VA_ARGS__); } \
    }

TEST(ConsoleTest, XilPrintfFormatsItsConversionsLikeTheCLibrary) {
    Board board;
    board.bootEnvironment();
    const FormatCase cases[] = {
        FORMAT_CASE("%d|%i|%d", -42, 17, 0),
        FORMAT_CASE("[%5d][%-5d][%05d][%-3d]", 42, 42, -42, -7),
        FORMAT_CASE("%d %u", INT_MIN, 4294967295u),
        FORMAT_CASE("%x %X %08x %2x", 0xbeefu, 0xbeefu, 0x1au, 0xabcu),
        FORMAT_CASE("%ld %lu %lx %lld", -100000L, 4000000000UL, 0xdeadbeefUL, -5000000000LL),
        // A long as wide as the host's, beyond 32 bits; widths of more than one digit.
        FORMAT_CASE("%lu %lx %u", 4294967301UL, 0x123456789UL, 4294967295u),
        FORMAT_CASE("[%10d][%-10u][%20s][%010x]", 42, 7u, "abc", 0xabcu),
        FORMAT_CASE("%c%c[%3c][%-3c]", 'o', 'k', 'x', 'y'),
        FORMAT_CASE("[%s][%6s][%-6s][%2s]", "abc", "abc", "abc", "abcdef"),
        FORMAT_CASE("100%% plain\r\n"),
    };
    for (const FormatCase& c : cases) {
        const std::size_t before = board.console().text().size();
        c.print();
        board.clock().advance(100 * kMs);  // let the line drain
        EXPECT_EQ(board.console().text().substr(before), c.expected()) << c.call;
    }
}

TEST(ConsoleTest, XilPrintfPrintsLongTextWhole) {
    Board board;
    board.bootEnvironment();
    const std::string line(600, '=');
    xil_printf("%s|%d\n", line.c_str(), 5);
    board.clock().advance(kSec);
    EXPECT_EQ(board.console().text(), line + "|5\n");
}

TEST(ConsoleTest, FirmwarePrintfReachesTheConsoleAtTheLinesPace) {
    Board board;
    board.bootEnvironment();
    const std::string text =
        "ERROR (main): Problem initializing...Goodbye\r" + std::string(55, '.') + "\n";
    ASSERT_EQ(text.size(), 101u);

    const Nanos t0 = board.clock().now();
    EXPECT_EQ(fw_printf("%s", text.c_str()), static_cast<int>(text.size()));
    const Nanos returnedAt = board.clock().now();
    board.clock().advance(100 * kMs);

    EXPECT_EQ(board.console().text(), text);
    const double perChar =
        static_cast<double>(board.console().lastByteAt() - board.console().firstByteAt()) /
        static_cast<double>(text.size() - 1);
    const double nominal = test::characterNs(115200);  // about 86.8 us
    EXPECT_NEAR(perChar, nominal, nominal * 0.001);
    // printf holds the caller only while the UART cannot take more: the FIFO and the shift
    // register hold 65 characters, so it returns once all but those are out.
    EXPECT_NEAR(static_cast<double>(returnedAt - t0), (text.size() - 65) * nominal, nominal);
}

// The console may be handed its characters late; whoever looks at it must still see each one
// that has arrived, as a peer handed every character at its instant has it. With an echo, each
// goes to the terminal at its instant, without anyone looking.
TEST(ConsoleTest, ShowsEveryCharacterThatHasArrivedWheneverItIsLookedAt) {
    Clock clock;
    CadenceUart toConsole(clock, "uart1"), toReference(clock, "ref");
    ConsoleSink console;
    test::RecordingPeer reference;
    toConsole.attachPeer(&console);
    toReference.attachPeer(&reference);
    for (CadenceUart* u : {&toConsole, &toReference}) {
        u->write(XUARTPS_MR_OFFSET, 0x20);
        u->write(XUARTPS_BAUDGEN_OFFSET, 62);  // 115200 baud
        u->write(XUARTPS_BAUDDIV_OFFSET, 6);
        u->write(XUARTPS_CR_OFFSET, 0x114);
    }
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    std::size_t echoFrom = 0;
    int looks = 0, echoLooks = 0;
    for (int step = 0; step < 4000; ++step) {
        // Bursts of text with pauses, so that the line both drains and idles.
        if (step % 500 < 100 && !(toReference.read(XUARTPS_SR_OFFSET) & XUARTPS_SR_TXFULL)) {
            const auto c = static_cast<std::uint32_t>('a' + step % 26);
            toConsole.write(XUARTPS_FIFO_OFFSET, c);
            toReference.write(XUARTPS_FIFO_OFFSET, c);
        }
        clock.advance(7 * kUs);
        if (step == 2000) {
            console.setEcho(echo);
            echoFrom = reference.bytes.size();
        }
        if (step > 2000) {
            // Only the stream: the console is not looked at.
            std::fflush(echo);
            ASSERT_EQ(static_cast<std::size_t>(std::ftell(echo)), reference.bytes.size() - echoFrom)
                << "step " << step;
            ++echoLooks;
        }
        if (step < 30) {
            // The first character's time, before anything else has been looked at.
            ASSERT_EQ(console.firstByteAt(), reference.times.empty() ? 0 : reference.times[0])
                << "step " << step;
        } else if (step % 3 == 0) {
            const std::string& text = console.text();
            ASSERT_EQ(text, std::string(reference.bytes.begin(), reference.bytes.end()))
                << "step " << step;
            ++looks;
        } else if (step % 3 == 1 && !reference.times.empty()) {
            // The times alone, the text not looked at first.
            ASSERT_EQ(console.lastByteAt(), reference.times.back()) << "step " << step;
        } else if (!reference.times.empty()) {
            ASSERT_EQ(console.firstByteAt(), reference.times.front()) << "step " << step;
        }
    }
    std::fclose(echo);
    EXPECT_GT(reference.bytes.size(), 300u);
    EXPECT_GT(echoLooks, 1000);
    EXPECT_GT(looks, 1000);
}

}  // namespace
}  // namespace sim
