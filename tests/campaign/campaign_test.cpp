// Campaign files and the drawing of their flights. Run alone: ctest --preset host -L campaign
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <set>

#include "sim/campaign/campaign.h"
#include "sim/scenario/scenario.h"
#include "sim/world/body.h"

namespace {

using sim::campaign::Campaign;
using sim::campaign::CampaignError;
using sim::campaign::drawFlight;
using sim::campaign::parseCampaign;

// A base scenario beside the campaign texts of each test.
class CampaignFiles : public ::testing::Test {
  protected:
    // The folder name joins the process id and the test name, so tests running at the same time in
    // separate processes write and remove only their own files.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("campaign-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a test parses it. Later tests lean on what is here, one gust with start 2.0, and
        // on what is not: the base sets neither thrust_scale nor imu.accel_offset_g.
        std::ofstream(dir_ / "base.toml") << "name = \"base\"\nend_time = 5.0\n"
                                             "[airframe]\nmass = 1.1\ninertia = [0.0114, 0.0118, 0.0212]\n"
                                             "[[wind.gust]]\nstart = 2.0\neast = 0.1\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    Campaign parse(const std::string& body) {
        return parseCampaign("name = \"c\"\nscenario = \"base.toml\"\n" + body, (dir_ / "c.toml").string());
    }
    std::filesystem::path dir_;
};

TEST_F(CampaignFiles, BadCampaignsAreRefusedWithTheirLineAndKey) {
    struct Case {
        const char* body;
        const char* says;
    };
    // Positions count the two lines that parse() adds: bogus is on the body's second line, hence
    // 4:1, and the 0 of "flights = 0" follows ten characters, hence 3:11. The unordered uniform
    // sits three lines below flights, hence 6:11.
    const Case cases[] = {
        {"flights = 2\nbogus = 1\n", "c.toml:4:1: unknown key 'bogus'"},
        {"flights = 0\n", "c.toml:3:11: flights must be a whole number from 1 to 100000"},
        {"", "the campaign needs flights"},
        {"flights = 2\n[[vary]]\nkey = \"airframe.mass\"\n", "c.toml:4:1: vary 'airframe.mass' needs exactly one of"},
        {"flights = 2\n[[vary]]\nkey = \"airframe.mass\"\nuniform = [2.0, 1.0]\n", "c.toml:6:11: vary.uniform's max must be above its min"},
        {"flights = 2\n[[vary]]\nkey = \"airframe.mass\"\nuniform = [1.0, nan]\n", "uniform's max must be a finite number"},
        {"flights = 2\n[[vary]]\nkey = \"airframe.mass\"\nnormal = { mean = 1.0 }\n", "c.toml:6:10: vary.normal needs mean and sd"},
        {"flights = 2\n[[vary]]\nkey = \"airframe.mass\"\nlognormal = { median = -1.0, sigma = 0.1 }\n", "lognormal.median must be above 0"},
        {"flights = 2\n[[vary]]\nkey = \"airframe.mass\"\nlognormal = { median = 1.0, sigma = 0.0 }\n", "lognormal.sigma must be above 0"},
        {"flights = 2\n[[vary]]\nkey = \"airframe.mass\"\nlognormal = { median = 1.0, sigma = 0.1, mean = 1.0 }\n",
         "unknown key 'mean' in vary.lognormal"},
        {"flights = 2\n[[vary]]\nkey = \"airframe.mass\"\nnormal = { mean = 1.0, sd = 0.1, median = 1.0 }\n",
         "unknown key 'median' in vary.normal"},
        {"flights = 2\n[[vary]]\nkey = \"wind.gust[x].east\"\nvalues = [1]\n", "c.toml:5:7: bad index in key path"},
        {"flights = 2\n[[vary]]\nkey = \"airframe.mass\"\nvalues = [1.0]\n[[vary]]\nkey = \"airframe.mass\"\nvalues = [1.1]\n",
         "c.toml:7:1: 'airframe.mass' is varied twice"},
        {"grid = true\n[[vary]]\nkey = \"airframe.mass\"\nuniform = [1.0, 1.2]\n", "a grid needs at least one vary with values or range"},
        {"grid = true\nflights = 3\n[[vary]]\nkey = \"airframe.mass\"\nvalues = [1.0]\n", "a grid campaign takes repeat, not flights"},
        {"flights = 2\n[[criterion]]\nfigure = \"hold_max_m\"\n", "c.toml:4:1: criterion 'hold_max_m' needs min, max or equals"},
        {"flights = 2\nkeep = [5]\n", "keep names flight 5 of 2"},
        {"flights = [\n", "c.toml:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            parse(c.body);
            // ADD_FAILURE records the failure and goes on, so one accepted campaign does not hide
            // the results of the cases after it.
            ADD_FAILURE() << "accepted";
        } catch (const CampaignError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST_F(CampaignFiles, AMissingBaseScenarioIsNamed) {
    try {
        // Called directly because parse() would put the existing base.toml in front as the
        // scenario.
        parseCampaign("name = \"c\"\nscenario = \"nowhere.toml\"\nflights = 1\n", (dir_ / "c.toml").string());
        ADD_FAILURE() << "accepted";
    } catch (const CampaignError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere.toml: cannot read the base scenario"), std::string::npos) << e.what();
    }
}

TEST_F(CampaignFiles, AValueTheScenarioLoaderRefusesNamesTheVaryEntry) {
    // The bounds are finite and in order, so parsing accepts them; that a mass cannot be negative
    // shows only when a drawn value reaches the scenario loader. Every value in this range is
    // negative, so flight 0 is enough.
    const Campaign c = parse("flights = 4\n[[vary]]\nkey = \"airframe.mass\"\nuniform = [-2.0, -1.0]\n");
    try {
        drawFlight(c, 0, "f0.toml");
        ADD_FAILURE() << "a negative mass was drawn into a scenario";
    } catch (const CampaignError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("c.toml:4:1: vary 'airframe.mass' gives flight 0 a scenario the loader refuses"), std::string::npos) << m;
        EXPECT_NE(m.find("airframe.mass must be"), std::string::npos) << m;
    }
}

TEST_F(CampaignFiles, FlightsFollowFromTheCampaignSeedAlone) {
    const std::string body =
        "flights = 20\nseed = 9\n[[vary]]\nkey = \"wind.gust[0].east\"\nuniform = [-1.0, 1.0]\n"
        "[[vary]]\nkey = \"airframe.mass\"\nnormal = { mean = 1.1, sd = 0.5, min = 1.0, max = 1.2 }\n"
        "[[vary]]\nkey = \"mocap.latency_ms\"\nlognormal = { median = 8.0, sigma = 1.0, max = 9.0 }\n"
        "[[vary]]\nkey = \"radio.jitter_us\"\nvalues = [1.0, 2.0, 3.0]\n";
    const Campaign a = parse(body), b = parse(body);
    std::set<std::uint64_t> seeds;
    std::set<double> east;
    for (int i = 0; i < a.flights; ++i) {
        const auto fa = drawFlight(a, i, "f.toml"), fb = drawFlight(b, i, "f.toml");
        EXPECT_EQ(fa.scenarioText, fb.scenarioText) << "flight " << i;
        seeds.insert(fa.seed);
        ASSERT_EQ(fa.values.size(), 4u);
        east.insert(fa.values[0].second);
        EXPECT_GE(fa.values[0].second, -1.0);
        EXPECT_LT(fa.values[0].second, 1.0);
        EXPECT_GE(fa.values[1].second, 1.0);  // the normal's bounds hold although its sd is wide
        EXPECT_LE(fa.values[1].second, 1.2);
        EXPECT_LE(fa.values[2].second, 9.0);
        EXPECT_GT(fa.values[2].second, 0.0);
        EXPECT_TRUE(fa.values[3].second == 1.0 || fa.values[3].second == 2.0 || fa.values[3].second == 3.0);
        // The file holds what the values say: the loader reads the same numbers back.
        const auto s = sim::scenario::parseScenario(fa.scenarioText, "f.toml");
        // Compared exactly, which holds only if the scenario text carries enough digits for the
        // double to come back unchanged.
        EXPECT_EQ(s.world.airframe.mass, fa.values[1].second);
        EXPECT_EQ(s.seed.value(), fa.seed);
        ASSERT_EQ(s.world.wind.gusts.size(), 1u);
        EXPECT_EQ(s.world.wind.gusts[0].velocity.y(), fa.values[0].second);
        EXPECT_EQ(s.world.wind.gusts[0].start, 2.0);  // the rest of the entry is the base's
    }
    // A set drops duplicates, so twenty entries mean that no two of the twenty flights share a
    // seed or a wind value.
    EXPECT_EQ(seeds.size(), 20u);
    EXPECT_EQ(east.size(), 20u);
    const Campaign other = parse("flights = 20\nseed = 10\n[[vary]]\nkey = \"wind.gust[0].east\"\nuniform = [-1.0, 1.0]\n");
    EXPECT_NE(drawFlight(other, 0, "f.toml").seed, drawFlight(a, 0, "f.toml").seed);
    // A campaign flown again next year gives the same flights: the drawing itself must not change.
    // Flight seeds are 31-bit numbers, short enough to type.
    const auto f3 = drawFlight(a, 3, "f.toml");
    // These two numbers pin the drawing for campaign seed 9. A change to the generator or to the
    // way seeds and values are derived from it shows here, even if the flights still agree among
    // themselves.
    EXPECT_EQ(f3.seed, 828928486u);
    EXPECT_EQ(f3.values[0].second, -0.38772116920452504);
    EXPECT_LT(*std::max_element(seeds.begin(), seeds.end()), 1ull << 31);
    // Shows that the top of the 31 bits is in use. One flight would not do: flight 3's 828928486
    // is below 2^30 = 1073741824, so the largest of the twenty is taken.
    EXPECT_GE(*std::max_element(seeds.begin(), seeds.end()), 1ull << 30);
}

TEST_F(CampaignFiles, AGridRunsEveryCombinationWithTheFirstKeySlowest) {
    // The mass has 2 values and the range 0.0, 0.1, 0.2, 0.3 gives 4 winds. The uniform entry adds
    // no combinations: it is drawn for a flight and takes no part in the count of 2 * 4 * 2 = 16.
    const Campaign c = parse(
        "grid = true\nrepeat = 2\n[[vary]]\nkey = \"airframe.mass\"\nvalues = [1.0, 1.1]\n"
        "[[vary]]\nkey = \"wind.east\"\nrange = [0.0, 0.3, 0.1]\n"
        "[[vary]]\nkey = \"radio.jitter_us\"\nuniform = [0.1, 0.2]\n");
    ASSERT_EQ(c.flights, 2 * 4 * 2);
    std::vector<std::pair<double, double>> seen;
    for (int i = 0; i < c.flights; ++i) {
        const auto f = drawFlight(c, i, "f.toml");
        seen.emplace_back(f.values[0].second, f.values[1].second);
    }
    // A range includes its end: 1, 2, 3.
    EXPECT_EQ(parse("grid = true\nrepeat = 1\n[[vary]]\nkey = \"wind.east\"\nrange = [1, 3, 1]\n").flights, 3);
    // With repeat left out, each combination is flown once.
    EXPECT_EQ(parse("grid = true\n[[vary]]\nkey = \"wind.east\"\nvalues = [1, 2]\n").flights, 2);
    const double east[] = {0.0, 0.1, 0.2, 0.3};  // 0.1 steps are written as 0.3, not 0.30000000000000004
    for (int i = 0; i < c.flights; ++i) {
        // Eight flights pass per mass and two per wind, the repeats running fastest. Flight 13: 13
        // / 8 = 1 gives mass 1.1, and 13 / 2 = 6, 6 % 4 = 2 gives wind 0.2.
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].first, i / 8 == 0 ? 1.0 : 1.1) << i;
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].second, east[(i / 2) % 4]) << i;
    }
}

TEST_F(CampaignFiles, FixedKeysAndWholeNumbersKeepTheirKinds) {
    // The base has no thrust_scale, so varying its element 2 works only because [set] puts the
    // whole array in before the vary entries are applied.
    const Campaign c = parse(
        "flights = 3\n[set]\n\"airframe.thrust_scale\" = [1.0, 1.0, 1.0, 1.0]\n\"end_time\" = 3.0\n"
        "[[vary]]\nkey = \"airframe.thrust_scale[2]\"\nuniform = [0.9, 0.95]\n"
        "[[vary]]\nkey = \"seed\"\nuniform = [1.0, 50.0]\ninteger = true\n");
    for (int i = 0; i < c.flights; ++i) {
        const auto f = drawFlight(c, i, "f.toml");
        const auto s = sim::scenario::parseScenario(f.scenarioText, "f.toml");
        EXPECT_EQ(s.endTime, 3.0);
        EXPECT_EQ(s.world.airframe.thrustScale[2], f.values[0].second);
        EXPECT_EQ(s.world.airframe.thrustScale[1], 1.0);
        EXPECT_EQ(static_cast<double>(*s.seed), f.values[1].second);  // the varied seed is the flight's
        EXPECT_EQ(f.seed, *s.seed);
    }
}

TEST_F(CampaignFiles, AnElementOfAnArrayTheBaseLacksIsAnError) {
    const Campaign c = parse("flights = 1\n[[vary]]\nkey = \"imu.accel_offset_g[0]\"\nuniform = [0.0, 0.01]\n");
    try {
        drawFlight(c, 0, "f.toml");
        ADD_FAILURE() << "accepted";
    } catch (const CampaignError& e) {
        EXPECT_NE(std::string(e.what()).find("c.toml:4:1: imu.accel_offset_g[0]: the base scenario has no imu.accel_offset_g[0]"),
                  std::string::npos)
            << e.what();
    }
}

TEST(ThrustScale, TheLoaderTakesFourScalesWithinTheirLimits) {
    const auto s = sim::scenario::parseScenario("[airframe]\nthrust_scale = [1.0, 0.95, 1.05, 1.0]\n", "t.toml");
    EXPECT_EQ(s.world.airframe.thrustScale[1], 0.95);
    EXPECT_EQ(s.world.airframe.thrustScale[2], 1.05);
    // In turn: one scale too few, one outside the limits, one that is not a number, and a single
    // value where an array is needed.
    for (const char* bad : {"[1.0, 1.0, 1.0]", "[1.0, 1.0, 1.0, 0.2]", "[1.0, 1.0, 1.0, nan]", "1.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(sim::scenario::parseScenario(std::string("[airframe]\nthrust_scale = ") + bad + "\n", "t.toml"),
                     sim::scenario::ScenarioError);
    }
}

}  // namespace

namespace {

// A weaker motor lifts less: with every rotor at the same speed, the total thrust falls by its share
// and the aircraft rolls and pitches toward that motor.
TEST(ThrustScale, AWeakerMotorLiftsLessOnItsSide) {
    using namespace sim::world;
    Airframe nominal;
    Airframe weak = nominal;
    // The one difference between the two bodies. They get the same state, rotor speeds and step,
    // so a difference in thrust or rates comes from this scale.
    weak.thrustScale = {0.9, 1.0, 1.0, 1.0};
    QuadBody a(nominal, 9.80665, 1.225), b(weak, 9.80665, 1.225);
    BodyState s;
    s.position = Vec3(0, 0, -2);
    a.place(s);
    b.place(s);
    std::array<RotorState, 4> rotors{};
    for (auto& r : rotors) r.speed = 400.0;
    a.step(0.001, rotors, Vec3::Zero());
    b.step(0.001, rotors, Vec3::Zero());
    // One motor at 0.9 and three at 1.0 add up to 3.9 of 4 shares. The tolerance scales with the
    // thrust.
    EXPECT_NEAR(b.totalThrust(), a.totalThrust() * 3.9 / 4.0, 1e-9 * a.totalThrust());
    // Motor 0 is rear-right: less thrust there rolls the right side down and pitches the nose up.
    EXPECT_GT(b.state().rate.x(), 1e-6);
    EXPECT_GT(b.state().rate.y(), 1e-6);
    // The nominal aircraft is the control: equal speeds leave it without roll, so the roll above
    // comes from the weak motor.
    EXPECT_NEAR(a.state().rate.x(), 0.0, 1e-12);
}

}  // namespace
