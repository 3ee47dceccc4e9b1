// Run alone: ctest --preset host -R 'CommandTable\.'
// The protocol's command table as the protocol defines it, written out here in full: every filled
// entry's type, subtype, name, data type and handler, and every other slot empty.
#include <gtest/gtest.h>

#include <string>

#include "src/commands.h"

namespace {

// One expected row, written in literal numbers and kept apart from MessageTypes, so a change to
// the real table shows as a mismatch instead of moving both sides.
struct Entry {
    int type, subtype;
    const char* name;
    DataType dataType;
    command_handler_t handler;  // nullptr: none
};

// Rows may stand in any order, since they are found by type and subtype. A new command needs a row
// here: without one its slot is expected to be empty and the test fails.
const Entry kTable[] = {
    {0, 0, "debug", stringType, debug},
    {0, 1, "ack", intType, nullptr},
    {1, 0, "setyaw", floatType, yawset},
    {1, 1, "setyawp", floatType, yawp},
    {1, 2, "setyawd", floatType, yawd},
    {1, 3, "setroll", floatType, rollset},
    {1, 4, "setrollp", floatType, rollp},
    {1, 5, "setrolld", floatType, rolld},
    {1, 6, "setpitch", floatType, pitchset},
    {1, 7, "setpitchp", floatType, pitchp},
    {1, 8, "setpitchd", floatType, pitchd},
    {1, 9, "setthrottle", floatType, throttleset},
    {1, 10, "setthrottlep", floatType, throttlep},
    {1, 11, "setthrottlei", floatType, throttlei},
    {1, 12, "setthrottled", floatType, throttled},
    {2, 0, "accelreq", floatType, accelreq},
    {2, 1, "gyroreq", floatType, gyroreq},
    {2, 2, "reqpitchangle", floatType, pitchanglereq},
    {2, 3, "reqrollangle", floatType, rollanglereq},
    {3, 0, "respaccel", floatType, accelresp},
    {3, 1, "respgyro", floatType, gyroresp},
    {3, 2, "resppitchangle", floatType, pitchangleresp},
    {3, 3, "resprollangle", floatType, rollangleresp},
    {4, 0, "update", stringType, update},
    {4, 1, "beginupdate", stringType, beginupdate},
    {5, 0, "log", stringType, logdata},
    {5, 1, "response", stringType, response},
};

// Gives the first row with this pair, or nullptr for a slot that must be empty: (1, 12) finds
// "setthrottled", (1, 13) finds nothing.
const Entry* listed(int type, int subtype) {
    for (const Entry& e : kTable)
        if (e.type == type && e.subtype == subtype) return &e;
    return nullptr;
}

TEST(CommandTable, HoldsEveryCommandWithItsNumbersNameDataTypeAndHandler) {
    // The loops below visit only slots inside these limits, so a resized table stops the build
    // until the expectations are looked at again.
    static_assert(MAX_TYPE == 6 && MAX_SUBTYPE == 100);
    for (int t = 0; t < MAX_TYPE; ++t) {
        EXPECT_EQ(MessageTypes[t].ID, t);
        for (int s = 0; s < MAX_SUBTYPE; ++s) {
            const MessageSubtype& got = MessageTypes[t].subtypes[s];
            const Entry* want = listed(t, s);
            SCOPED_TRACE("type " + std::to_string(t) + " subtype " + std::to_string(s));
            // ID 0 and data type 0 also occur in filled slots, such as "setyaw", so an empty slot
            // is told by its empty name and null handler as well.
            if (want == nullptr) {
                EXPECT_EQ(got.ID, 0);
                EXPECT_STREQ(got.cmdText, "");
                EXPECT_EQ(got.cmdDataType, 0);
                EXPECT_EQ(got.functionPtr, nullptr);
                continue;
            }
            EXPECT_EQ(got.ID, s);
            EXPECT_STREQ(got.cmdText, want->name);
            EXPECT_EQ(got.cmdDataType, static_cast<char>(want->dataType));
            EXPECT_EQ(got.functionPtr, want->handler);
        }
    }
}

TEST(CommandTable, DataTypeNumbersAreFixed) {
    // kTable uses the enumerator names, so renumbering them could pass the test above; the
    // literals here pin the values themselves.
    EXPECT_EQ(floatType, 0);
    EXPECT_EQ(intType, 1);
    EXPECT_EQ(stringType, 2);
}

}  // namespace
