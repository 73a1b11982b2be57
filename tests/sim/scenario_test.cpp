// The mains-failure scenario driven by its own clock: the registers at chosen times, read as
// the register map defines them, against the battery model's documented figures.
//
// The built-in image: 3 x 3.60 kW on the output, battery groups floating at 270.0 V with
// 0.5 A, 100 % charge for 45 min of backup. From the model: the charge falls 100/45 % a
// minute on battery; a group sits at 210 + (270 - 20 - 210) * charge/100 V; the discharge
// current is 10800 W / (0.95 * both groups' volts); the charger puts back
// 0.9 * 5.0 A / 22.74 A * 100/45 = 0.440 % a minute (22.74 A: the discharge current at full
// charge, 10800 / (0.95 * 500)) until 0.5 % is missing, then tapers.
#include "sim/scenario/scenario.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/model/default_image.h"
#include "sim/model/register_image.h"

namespace {

using upssim::MainsFailureTiming;
using upssim::RegisterImage;
using upssim::Scenario;

bool bit(const RegisterImage& image, int address, int n) { return ((image.get(address) >> n) & 1) != 0; }

// Every discrete input and input register that differs from the built-in image.
std::vector<int> changed_from_default(const RegisterImage& image) {
    RegisterImage reference;
    upssim::load_default_image(reference);
    std::vector<int> changed;
    for (const upssim::AddressRange& range : {upssim::kDiscreteInputs, upssim::kInputRegisters})
        for (int address = range.first; address < range.first + range.count; ++address)
            if (image.get(address) != reference.get(address)) changed.push_back(address);
    return changed;
}

class MainsFailure : public ::testing::Test {
protected:
    // Mains fails 10 s in; `outage_s` on battery.
    void start(double outage_s, double speed = 1.0) {
        scenario_ = std::make_unique<Scenario>("mains-failure", speed, image_, MainsFailureTiming{10.0, outage_s});
    }
    RegisterImage& at(double t) {
        scenario_->apply(t);
        return image_;
    }
    void SetUp() override { upssim::load_default_image(image_); }

    RegisterImage image_;
    std::unique_ptr<Scenario> scenario_;
};

// clang-format off
struct Moment {
    const char* name;
    double t;
    bool mains;
};
// Outage from 10 s to 130 s; the recharge ends about 392 s after the return (see below).
const Moment kMoments[] = {
    {"before_the_failure",   9.9, true},
    {"as_it_fails",         10.0, false},
    {"late_in_the_outage", 129.9, false},
    {"mains_back",         130.0, true},
    {"recharging",         330.0, true},
};
// clang-format on

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

class SupplyState : public MainsFailure, public ::testing::WithParamInterface<Moment> {};

// Each state in both of the forms the map gives it, with their own polarities.
TEST_P(SupplyState, StatusInputsWordsAndModuleFollowTheMains) {
    start(120.0);
    const Moment& m = GetParam();
    const RegisterImage& r = at(m.t);
    const int on = m.mains ? 1 : 0;
    const int off = 1 - on;

    // 输入供电模式: 10016 0 电池供电 / 1 输入供电; 30083 bit 10 0 输入供电 / 1 电池供电.
    EXPECT_EQ(r.get(10016), on);
    EXPECT_EQ(bit(r, 30083, 10), off);
    // 整流器状态: 10013 0 停止 / 1 工作; 30083 bit 14 0 工作 / 1 停止; module 30110 bit 14 1 工作.
    EXPECT_EQ(r.get(10013), on);
    EXPECT_EQ(bit(r, 30083, 14), off);
    EXPECT_EQ(bit(r, 30110, 14), on);
    // 输入供电状态: 10015 1 工作; 30083 bit 11 1 不工作; module 30110 bit 11 1 工作.
    EXPECT_EQ(r.get(10015), on);
    EXPECT_EQ(bit(r, 30083, 11), off);
    EXPECT_EQ(bit(r, 30110, 11), on);
    // Module 1's 输入供电模式, 30110 bit 10: 1 输入供电.
    EXPECT_EQ(bit(r, 30110, 10), on);
    // 电池充电: 10010, 30083 bit 8 and module 30110 bit 8, all 1 for charging.
    EXPECT_EQ(r.get(10010), on);
    EXPECT_EQ(bit(r, 30083, 8), on);
    EXPECT_EQ(bit(r, 30110, 8), on);
    // 运行状态 30080: 4 市电状态, 5 电池状态.
    EXPECT_EQ(r.get(30080), m.mains ? 4 : 5);

    // Input and bypass (one feed): 220.0 V, 50.0 Hz, or nothing.
    for (int address : {30000, 30001, 30002, 30026, 30027, 30028}) EXPECT_EQ(r.get(address), on * 2200) << address;
    for (int address : {30003, 30029}) EXPECT_EQ(r.get(address), on * 500) << address;
    // The inverter carries on either way: output 220.0 V, UPS供电状态 30081 bits 7-8 = 2 逆变供电.
    EXPECT_EQ(r.get(30010), 2200);
    EXPECT_EQ((r.get(30081) >> 7) & 3, 2);

    // 市电电压异常 / 市电频率异常: 10093 / 10092, 30088 bits 6 / 7, module 30115 bits 6 / 7.
    // 旁路超跟踪 / 旁路超保护: 10094 / 10095, 30085 bits 5 / 4, module 30116 bits 5 / 4.
    for (int address : {10092, 10093, 10094, 10095}) EXPECT_EQ(r.get(address), off) << address;
    for (int n : {6, 7}) {
        EXPECT_EQ(bit(r, 30088, n), off) << n;
        EXPECT_EQ(bit(r, 30115, n), off) << n;
    }
    for (int n : {4, 5}) {
        EXPECT_EQ(bit(r, 30085, n), off) << n;
        EXPECT_EQ(bit(r, 30116, n), off) << n;
    }
    // No battery alarm in two minutes of a 45-minute battery.
    EXPECT_EQ(r.get(10089), 0);
    EXPECT_EQ(r.get(10091), 0);
    EXPECT_EQ(r.get(30088) & (1 << 8 | 1 << 10), 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, SupplyState, ::testing::ValuesIn(kMoments),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(MainsFailure, BatteryDischargesAtTheLoadsRate) {
    start(600.0);
    // 30036 charge %, 30037 backup min, 30030/30031 volts and 30032/30033 amperes in tenths.
    struct Expected {
        double minutes;
        int charge, backup, decivolts, deciamps;
    };
    // charge = 100 - 2.222 * minutes; volts = 210 + 40 * charge/100; amps = 10800 / (0.95 * 2 * volts).
    const Expected expected[] = {
        {0.0, 100, 45, 2500, 227},  // the load's 20 V drop at once
        {1.0, 98, 44, 2491, 228},   // 97.78 %, 249.11 V, 22.82 A
        {3.0, 93, 42, 2473, 230},   // 93.33 %, 247.33 V, 22.98 A
        {9.0, 80, 36, 2420, 235},   // 80.00 %, 242.00 V, 23.49 A
    };
    for (const Expected& e : expected) {
        const RegisterImage& r = at(10.0 + e.minutes * 60.0);
        SCOPED_TRACE(testing::Message() << e.minutes << " min on battery");
        EXPECT_EQ(r.get(30036), e.charge);
        EXPECT_EQ(r.get(30037), e.backup);
        EXPECT_EQ(r.get(30030), e.decivolts);
        EXPECT_EQ(r.get(30031), e.decivolts);
        EXPECT_EQ(r.get(30032), e.deciamps);
        EXPECT_EQ(r.get(30033), e.deciamps);
        EXPECT_EQ(r.get(30034), 0);  // no charging current
        EXPECT_EQ(r.get(30035), 0);
    }
    // Strictly falling, a step every 30 s (1.1 % of charge).
    int last = 101;
    for (double s = 0.0; s < 600.0; s += 30.0) {
        const int charge = at(10.0 + s).get(30036);
        EXPECT_LT(charge, last) << s << " s on battery";
        last = charge;
    }
}

TEST_F(MainsFailure, ShortBatteryRaisesItsAlarmsAndEndsEmpty) {
    image_.set(30037, 2);  // 2 min at full charge: 50 % a minute
    start(600.0);
    struct Expected {
        double s;
        int pre_alarm, low;  // 10091 / 30088 bit 8; 10089 / 30088 bit 10
        int charge, decivolts;
    };
    const Expected expected[] = {
        {60.0, 0, 0, 50, 2300},  // 230 V
        {90.0, 1, 0, 25, 2200},  // 220 V: below 222
        {112.0, 1, 1, 7, 2127},  // 6.67 %, 212.67 V: below 216
        {300.0, 1, 1, 0, 2100},  // empty, 210 V, 10800 / (0.95 * 420) = 27.07 A
    };
    for (const Expected& e : expected) {
        const RegisterImage& r = at(10.0 + e.s);
        SCOPED_TRACE(testing::Message() << e.s << " s on battery");
        EXPECT_EQ(r.get(10091), e.pre_alarm);
        EXPECT_EQ(bit(r, 30088, 8), e.pre_alarm);
        EXPECT_EQ(bit(r, 30115, 8), e.pre_alarm);
        EXPECT_EQ(r.get(10089), e.low);
        EXPECT_EQ(bit(r, 30088, 10), e.low);
        EXPECT_EQ(bit(r, 30115, 10), e.low);
        EXPECT_EQ(r.get(30036), e.charge);
        EXPECT_EQ(r.get(30030), e.decivolts);
    }
    EXPECT_EQ(at(310.0).get(30037), 0);
    EXPECT_EQ(at(310.0).get(30032), 271);
    // Mains back: the battery alarms clear with the rest.
    EXPECT_EQ(at(611.0).get(10091), 0);
    EXPECT_EQ(at(611.0).get(30088), 0);
}

TEST_F(MainsFailure, RechargesOverMinutesThenFloats) {
    start(60.0);  // back at 70 s with 97.78 % (2.22 % missing)
    const double back = 70.0;
    // Limited at 5.0 A: 2.22 - 0.44 * minutes missing; volts from 249.11 + 10 rising to 270
    // with a minute's time constant; the input current carries 2 * volts * 5 A - 540 V * 0.5 A
    // over the load's 10800 / 0.95 W more.
    struct Expected {
        double s;
        int charge, decivolts, deciamps, input_deciamps;
    };
    const Expected expected[] = {
        {0.0, 98, 2591, 50, 210},    // 97.78 %, 259.11 V, 20.95 A in
        {60.0, 98, 2660, 50, 211},   // 98.22 %, 265.99 V, 21.06 A
        {120.0, 99, 2685, 50, 211},  // 98.66 %, 268.53 V, 21.10 A
        // 0.5 % left after 3.92 min, then the current falls with it: 0.193 % missing and
        // 1.93 A at 300 s, 269.93 V, 18.58 A in.
        {300.0, 100, 2699, 19, 186},
    };
    for (const Expected& e : expected) {
        const RegisterImage& r = at(back + e.s);
        SCOPED_TRACE(testing::Message() << e.s << " s after the return");
        EXPECT_EQ(r.get(30036), e.charge);
        EXPECT_EQ(r.get(30030), e.decivolts);
        EXPECT_EQ(r.get(30034), e.deciamps);
        EXPECT_EQ(r.get(30035), e.deciamps);
        EXPECT_EQ(r.get(30032), 0);  // no discharge
        EXPECT_EQ(r.get(30004), e.input_deciamps);
        EXPECT_EQ(r.get(10010), 1);
    }

    // Gradually: never down, never more than a percent in 10 s, the voltage never falling.
    int charge = at(back).get(30036);
    int volts = at(back).get(30030);
    for (double s = 10.0; s <= 600.0; s += 10.0) {
        const RegisterImage& r = at(back + s);
        EXPECT_GE(r.get(30036), charge) << s;
        EXPECT_LE(r.get(30036), charge + 1) << s;
        EXPECT_GE(r.get(30030), volts) << s;
        charge = r.get(30036);
        volts = r.get(30030);
    }
    // The current reaches the 0.5 A float after a further ln(5.0 / 0.5) * 0.5 / 0.44 = 2.62 min:
    // floating at 392 s, the image as at the start.
    EXPECT_EQ(at(back + 385.0).get(30034), 6) << "0.55 A, still above float";
    EXPECT_EQ(changed_from_default(at(back + 395.0)), std::vector<int>{});
}

TEST_F(MainsFailure, SpeedRunsTheSameStoryFaster) {
    RegisterImage slow;
    upssim::load_default_image(slow);
    Scenario at_one("mains-failure", 1.0, slow, MainsFailureTiming{10.0, 60.0});
    start(60.0, 10.0);
    for (double t : {5.0, 40.0, 100.0, 200.0}) {
        at_one.apply(t);
        at(t / 10.0);
        for (const upssim::AddressRange& range : {upssim::kDiscreteInputs, upssim::kInputRegisters})
            for (int address = range.first; address < range.first + range.count; ++address)
                EXPECT_EQ(image_.get(address), slow.get(address)) << address << " at " << t << " s";
    }
}

TEST_F(MainsFailure, OnMainsTheImageIsUntouched) {
    start(60.0);
    EXPECT_EQ(changed_from_default(at(0.0)), std::vector<int>{});
    EXPECT_EQ(changed_from_default(at(9.9)), std::vector<int>{});
}

}  // namespace
