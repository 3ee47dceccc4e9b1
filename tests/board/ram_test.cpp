// Memory mapped in ahead: the pages of the range are resident at once, their contents unchanged,
// and what lies outside whole pages of the range is left alone.
#include "sim/board/ram.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// Residency of each page of [p, p + pages * kPage).
std::vector<bool> resident(void* p, std::size_t pages) {
    std::vector<unsigned char> v(pages);
    EXPECT_EQ(mincore(p, pages * kPage, v.data()), 0);
    std::vector<bool> out;
    for (unsigned char c : v) out.push_back(c & 1);
    return out;
}

struct Fresh {  // anonymous pages, none touched yet
    explicit Fresh(std::size_t pages) : pages(pages) {
        p = static_cast<char*>(
            mmap(nullptr, pages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~Fresh() { munmap(p, pages * kPage); }
    std::size_t pages;
    char* p;
};

TEST(RamTest, MapsInTheWholePagesOfTheRangeAndNoOthers) {
    struct Case {
        std::size_t from, bytes;        // range, in bytes from the mapping's start
        std::vector<bool> expected;     // residency of the mapping's 6 pages afterwards
    };
    const std::size_t P = kPage;
    const Case cases[] = {
        {0, 6 * P, {1, 1, 1, 1, 1, 1}},
        {P, 2 * P, {0, 1, 1, 0, 0, 0}},
        {P / 2, 3 * P, {0, 1, 1, 0, 0, 0}},  // part-pages at both ends stay as they were
        {P + 1, P, {0, 0, 0, 0, 0, 0}},       // no whole page inside
        {2 * P, 0, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " bytes " << c.bytes);
        Fresh m(6);
        ASSERT_NE(m.p, MAP_FAILED);
        ASSERT_EQ(resident(m.p, 6), std::vector<bool>(6, false));
        EXPECT_TRUE(sim::mapInAhead(m.p + c.from, c.bytes));
        EXPECT_EQ(resident(m.p, 6), c.expected);
    }
}

TEST(RamTest, LeavesWhatTheMemoryHoldsAsItWas) {
    Fresh m(4);
    ASSERT_NE(m.p, MAP_FAILED);
    std::memset(m.p + kPage, 0x5A, kPage);  // one page written, the others untouched
    ASSERT_TRUE(sim::mapInAhead(m.p, 4 * kPage));
    for (std::size_t i = 0; i < 4 * kPage; ++i)
        ASSERT_EQ(m.p[i], i / kPage == 1 ? 0x5A : 0) << "byte " << i;
}

// Large enough to span many pages of the test program's zero-initialised data; never written.
char gStatic[64 * 4096];

TEST(RamTest, StaticStorageIsMappedIn) {
    char* first = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(gStatic) + kPage - 1) &
                                          ~(kPage - 1));
    const std::size_t pages = 32;
    ASSERT_TRUE(sim::mapInStaticStorage());
    EXPECT_EQ(resident(first, pages), std::vector<bool>(pages, true));
    EXPECT_EQ(gStatic[sizeof gStatic / 2], 0);
}

}  // namespace
