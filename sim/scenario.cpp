#include "sim/scenario.h"

#include <algorithm>
#include <cmath>

namespace upssim {
namespace {

constexpr double kPi = 3.14159265358979323846;

// clang-format off
// The registers the scenarios move; everything else stays as the image has it.
constexpr int kTouched[] = {
    10010, 10015, 10016, 10091, 10092, 10093,      // float charging, input working and supplying; alarms
    30000, 30001, 30002, 30003, 30004, 30005, 30006, 30007, 30008, 30009,  // input
    30014, 30015, 30016, 30017, 30018, 30019, 30020, 30021, 30022,         // output current, kW, load rate
    30030, 30031, 30032, 30033, 30034, 30035, 30036, 30037,               // battery
    30062, 30063, 30064, 30065, 30066, 30067,      // parallel kVA, kW
    30080, 30083, 30088,                           // run state, status word, alarm word
    30104, 30105, 30106,                           // module inverter current
};

// load: the load rate swings 40 % +- 30 % over a minute; at 40 % the image's own figures.
constexpr double kLoadPeriodS = 60.0;
// mains-failure: on mains, then on battery, then on mains for good.
constexpr double kMainsFailsAtS = 10.0;
constexpr double kOnBatteryS = 30.0;
// clang-format on

constexpr int kStatusInputSupplyStopped = 1 << 11;  // 30083 bit 11: input supply not working
constexpr int kStatusOnBattery = 1 << 10;           // 30083 bit 10: supplied from the battery
constexpr int kStatusCharging = 1 << 8;             // 30083 bit 8
constexpr int kAlarmMainsVoltage = 1 << 6;          // 30088 bit 6
constexpr int kAlarmMainsFrequency = 1 << 7;        // 30088 bit 7
constexpr int kRunStateOnBattery = 5;               // 30080: 电池状态

}  // namespace

Scenario::Scenario(std::string name, double speed, RegisterImage& image)
    : name_(std::move(name)), speed_(speed), image_(image) {
    for (int address : kTouched) base_[address] = image_.get(address);
}

void Scenario::put(int address, long value) {
    image_.set(address, static_cast<uint16_t>(std::clamp(value, 0L, 0xFFFFL)));
}

void Scenario::restore() {
    for (const auto& [address, value] : base_) image_.set(address, value);
}

void Scenario::apply(double seconds_since_start) {
    const double t = seconds_since_start * speed_;
    restore();
    if (name_ == "load") apply_load(t);
    if (name_ == "mains-failure") apply_mains_failure(t);
}

void Scenario::apply_load(double t) {
    const double rate = 40.0 + 30.0 * std::sin(2.0 * kPi * t / kLoadPeriodS);  // %
    const double factor = rate / 40.0;
    auto scaled = [&](int address) { put(address, std::lround(base_[address] * factor)); };
    for (int address : {30004, 30005, 30006, 30014, 30015, 30016, 30017, 30018, 30019, 30062, 30063, 30064, 30065,
                        30066, 30067, 30104, 30105, 30106})
        scaled(address);
    for (int address : {30020, 30021, 30022}) put(address, std::lround(rate));
}

void Scenario::apply_mains_failure(double t) {
    const double on_battery = t - kMainsFailsAtS;
    if (on_battery < 0.0 || on_battery >= kOnBatteryS) return;  // the image as it is: on mains
    const double spent = on_battery / kOnBatteryS;              // 0 .. 1 of the outage
    for (int address : {30000, 30001, 30002, 30003, 30004, 30005, 30006, 30007, 30008, 30009, 30034, 30035})
        put(address, 0);  // no input: no voltage, frequency, current or charging
    put(10010, 0);
    put(10015, 0);
    put(10016, 0);
    put(10092, 1);
    put(10093, 1);
    put(30080, kRunStateOnBattery);
    put(30083, (base_[30083] | kStatusInputSupplyStopped | kStatusOnBattery) & ~kStatusCharging);
    put(30088, base_[30088] | kAlarmMainsVoltage | kAlarmMainsFrequency);
    // The battery carries the load: 270.0 V falling to 240.0 V, 15.0 A out of each group, the
    // charge from 100 % to 40 % and the backup time from the image's to a quarter of it.
    for (int address : {30030, 30031}) put(address, std::lround(base_[address] - 300.0 * spent));
    for (int address : {30032, 30033}) put(address, 150);
    put(30036, std::lround(base_[30036] - 60.0 * spent));
    put(30037, std::lround(base_[30037] * (1.0 - 0.75 * spent)));
    // Battery undervoltage pre-alarm in the last third.
    if (spent >= 2.0 / 3.0) put(10091, 1);
}

}  // namespace upssim
