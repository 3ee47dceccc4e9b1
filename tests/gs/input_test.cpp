// Run alone: ctest --preset host -R 'GsInput'
// What an operator may type or script: every command of the aircraft's table with the value its
// data type asks for, checked before anything is sent.
#include <gtest/gtest.h>

#include <cmath>

#include "ground/gs_input.h"

namespace ground {
namespace {

// Feeds typed lines, separate command parts and whole scripts to the ground station's input
// parser, and compares the packet payload or the error text that comes back. Three entry points
// lead to a command: parseInput for the prompt, parseCommand for a command alone, and
// checkedCommand for a name with its value or text already apart. parseScript puts a time in front
// of each command and collects errors by line. The tests share no state, and error texts are
// matched in part, so wording around the quoted piece may change.
TEST(GsInput, EveryTableCommandTakesTheValueItsDataTypeSays) {
    for (const CommandInfo& c : commands()) {
        const std::string name(c.name);
        if (c.kind == kind::kUpdate || c.kind == kind::kBeginUpdate) continue;  // refused, below
        std::string line;
        Bytes payload;
        switch (c.dataType) {
            case DataType::Float:
                line = name + " -0.25";
                // -0.25 is exact in single precision, so the payloads can be compared byte for
                // byte.
                payload = floatPayload(-0.25f);
                break;
            case DataType::Int:
                line = name + " -7";
                payload = intPayload(-7);
                break;
            case DataType::String:
                // The blanks around the text are dropped, while the two between the words belong
                // to it and must survive.
                line = name + "   two  words ";
                payload = textPayload("two  words");
                break;
        }
        const ParsedInput in = parseInput(line);
        ASSERT_TRUE(in.ok()) << line << ": " << in.error;
        // ok() alone is not enough: a prompt command is ok too but carries no command, and the
        // lines below dereference it.
        ASSERT_TRUE(in.command) << line;
        EXPECT_EQ(in.command->info.kind, c.kind) << line;
        EXPECT_EQ(in.command->payload, payload) << line;
    }
}

TEST(GsInput, SettingCommandsCarryTheirNumberAsOneSingle) {
    // The order of this list is part of the test, because a name's position is its expected
    // subtype: setyaw is 0, setroll 3, setpitchd 8, setthrottle 9 and setthrottled 12.
    const std::vector<std::string> settings = {"setyaw",   "setyawp",      "setyawd",      "setroll",     "setrollp",
                                               "setrolld", "setpitch",     "setpitchp",    "setpitchd",   "setthrottle",
                                               "setthrottlep", "setthrottlei", "setthrottled"};
    std::uint8_t subtype = 0;
    for (const std::string& name : settings) {
        // A leading plus sign and an exponent are both valid spellings of a number.
        const ParsedInput in = parseCommand(name + " +1e-3");
        ASSERT_TRUE(in.command) << name << ": " << in.error;
        EXPECT_EQ(in.command->info.kind, (MessageKind{1, subtype++}));
        EXPECT_EQ(readFloat(in.command->payload, 0), 1e-3f);
        EXPECT_EQ(in.command->payload.size(), 4u);
        // The text is kept as typed, not written again from the parsed value.
        EXPECT_EQ(in.command->text, name + " +1e-3");
    }
}

TEST(GsInput, BadInputIsRefusedWithAMessageThatSaysWhy) {
    struct Case {
        const char* line;
        const char* message;
    };
    // The number cases fail for different reasons: 1e39 is finite as a double but above the
    // largest single, about 3.4e38, and 4294967296 is 2^32, one more than 32 bits hold. SETYAW
    // shows that the case of a name matters.
    const Case cases[] = {
        {"setyaw", "setyaw takes a number, e.g. \"setyaw 0.5\""},
        {"setyaw abc", "setyaw takes a number, got \"abc\""},
        {"setyaw 0.5x", "setyaw takes a number, got \"0.5x\""},
        {"setyaw 1 2", "setyaw takes one number, got \"1 2\""},
        {"setyaw inf", "setyaw takes a finite number, got \"inf\""},
        {"setpitchd nan", "setpitchd takes a finite number"},
        {"setrollp 1e39", "beyond the range of the aircraft's single-precision numbers"},
        {"ack 1.5", "ack takes a whole number, got \"1.5\""},
        {"ack 4294967296", "does not fit 32 bits"},
        {"SETYAW 1", "unknown command \"SETYAW\"; did you mean \"setyaw\"?"},
        {"fly 1", "unknown command \"fly\" (type help for the list)"},
        {"update 1 2 3 4 5 6 7", "update is sent by the station itself"},
        {"beginupdate", "beginupdate is sent by the station itself"},
        {"help me", "help takes nothing after it"},
    };
    for (const Case& c : cases) {
        const ParsedInput in = parseInput(c.line);
        EXPECT_FALSE(in.ok()) << c.line;
        EXPECT_FALSE(in.command) << c.line;
        // The table's text may stand anywhere in the error, so a row can quote just the part that
        // matters.
        EXPECT_NE(in.error.find(c.message), std::string::npos) << c.line << " gave: " << in.error;
    }
    // The longest text makes a packet of exactly what the aircraft receives whole.
    const std::string tooLong = "debug " + std::string(kMaxCommandText + 1, 'x');
    // One character over the limit gives 65 bytes. The name "debug" and the blank after it are not
    // part of the text that is counted.
    EXPECT_NE(parseInput(tooLong).error.find("makes a packet of 65 bytes; the aircraft receives at most 64 bytes"),
              std::string::npos)
        << parseInput(tooLong).error;
    const ParsedInput longest = parseInput("debug " + std::string(kMaxCommandText, 'x'));
    ASSERT_TRUE(longest.ok());
    // Encoding the packet for real ties kMaxCommandText to the receive limit; if the framing grew,
    // this would fail even though the parser still accepted the text.
    EXPECT_EQ(encode(Packet{longest.command->info.kind, 1, longest.command->payload}).size(),
              kAircraftReceiveLimit);
}

// A scenario's command by its parts gets the checks of a typed one.
TEST(GsInput, CommandsByTheirPartsAreCheckedAsTypedOnes) {
    struct Case {
        const char* name;
        // Value and text are both optional, so a case can leave out both: debug accepts that as an
        // empty text, setyaw refuses it.
        std::optional<double> value;
        std::optional<std::string_view> text;
        const char* error;  // empty: accepted
    };
    // The case below holds only a view of this string, so it needs a name and a life longer than
    // the loop.
    const std::string longText(kMaxCommandText + 1, 'x');
    // The text with a zero byte is given its length of 3, because a plain literal would end at the
    // zero and arrive as "a".
    for (const Case& c : {
             Case{"setyaw", 0.5, std::nullopt, ""},
             Case{"debug", std::nullopt, "hello", ""},
             Case{"debug", std::nullopt, std::nullopt, ""},
             Case{"setyaw", NAN, std::nullopt, "setyaw takes a finite number"},
             Case{"setyaw", INFINITY, std::nullopt, "setyaw takes a finite number"},
             Case{"setthrottle", 1e39, std::nullopt, "beyond the range of the aircraft's single-precision"},
             Case{"setyaw", std::nullopt, std::nullopt, "setyaw takes a number"},
             Case{"setyaw", std::nullopt, "fast", "setyaw takes a number"},
             Case{"debug", 1.0, std::nullopt, "debug takes a text, not a value"},
             Case{"debug", std::nullopt, longText, "the aircraft receives at most 64 bytes"},
             Case{"debug", std::nullopt, std::string_view("a\0b", 3), "may not hold a zero byte"},
             Case{"update", std::nullopt, "1 2 3", "sent by the station itself"},
             Case{"setyew", 1.0, std::nullopt, "unknown command \"setyew\""},
         }) {
        const ParsedInput in = checkedCommand(c.name, c.value, c.text);
        SCOPED_TRACE(c.name);
        if (*c.error == 0) {
            ASSERT_TRUE(in.ok()) << in.error;
            EXPECT_EQ(in.command->info.name, c.name);
        } else {
            EXPECT_FALSE(in.command);
            EXPECT_NE(in.error.find(c.error), std::string::npos) << in.error;
        }
    }
    // The payload is the same as for a typed command, so a scenario and an operator send equal
    // bytes.
    EXPECT_EQ(checkedCommand("setyaw", 0.25, std::nullopt).command->payload, floatPayload(0.25f));
    EXPECT_EQ(checkedCommand("debug", std::nullopt, "hi").command->payload, textPayload("hi"));
}

TEST(GsInput, PromptCommandsOnlyAtThePrompt) {
    EXPECT_EQ(parseInput("help").prompt, PromptCommand::Help);
    EXPECT_EQ(parseInput(" quit ").prompt, PromptCommand::Quit);
    EXPECT_EQ(parseInput("quit!").prompt, PromptCommand::ForceQuit);
    EXPECT_EQ(parseInput("status").prompt, PromptCommand::Status);
    // parseCommand knows the word but refuses it, which keeps prompt commands out of places that
    // take only aircraft commands.
    EXPECT_NE(parseCommand("quit").error.find("prompt command"), std::string::npos);
    EXPECT_TRUE(parseInput("   ").empty);
    EXPECT_TRUE(parseInput("# a note").empty);
}

TEST(GsInput, CompletionOffersWhatMayBeTypedAndNothingElse) {
    const std::vector<std::string> names = completionNames();
    // A 1 suits float, whole-number and text commands alike. Prompt commands such as quit take
    // nothing after them, so the bare name is tried as well.
    for (const std::string& n : names) EXPECT_TRUE(parseInput(n + " 1").ok() || parseInput(n).ok()) << n;
    EXPECT_EQ(std::count(names.begin(), names.end(), "setthrottled"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "update"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quit"), 1);
}

TEST(GsInput, ScriptHoldsTimedCommandsFromTheGatesOpening) {
    const Script s = parseScript("# bench\n\n0 setthrottle 1.0\n  # turn\n2.5 setyaw 0.5\n2.5 debug   hi there\n",
                                 "fly.txt");
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.entries[0].after, 0);
    // Times are written in seconds: 2.5 becomes 2500 ms. The entry after it has the same time,
    // which is allowed; only an earlier one is an error.
    EXPECT_EQ(s.entries[1].after, 2500 * kMillis);
    // Comments and blank lines count, so the number matches what an editor shows.
    EXPECT_EQ(s.entries[1].line, 5);
    EXPECT_EQ(s.entries[1].command.info.kind, (MessageKind{1, 0}));
    EXPECT_EQ(s.entries[2].command.payload, textPayload("hi there"));
}

TEST(GsInput, ScriptErrorsNameTheirLineAndKeepNoCommandOfABadLine) {
    const Script s = parseScript("1 setyaw 0.5\n-1 setyaw 0\n0.5 setroll 0\n2 setroll\nnext debug\n3\n4 status\n",
                                 "f");
    const std::vector<std::string> expected = {
        "f:2: \"-1\" is not a time", "f:3: time 0.5 is earlier than the line before",
        "f:4: setroll takes a number", "f:5: \"next\" is not a time", "f:6: no command after the time",
        "f:7: status is a prompt command"};
    // The sizes must match before the loop below indexes both lists.
    ASSERT_EQ(s.errors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(s.errors[i].rfind(expected[i], 0), 0u) << s.errors[i];
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].line, 1);
}

}  // namespace
}  // namespace ground
