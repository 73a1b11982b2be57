#include "sim/scenario/scenario.h"

#include <algorithm>
#include <cmath>

namespace upssim {
namespace {

constexpr double kPi = 3.14159265358979323846;

// clang-format off
// The registers the scenarios move; everything else stays as the image has it.
constexpr int kTouched[] = {
    10010, 10013, 10015, 10016,                    // charging, rectifier, input working and supplying
    10089, 10091, 10092, 10093, 10094, 10095,      // battery, mains and bypass alarms
    30000, 30001, 30002, 30003, 30004, 30005, 30006, 30007, 30008, 30009,  // input
    30014, 30015, 30016, 30017, 30018, 30019, 30020, 30021, 30022,         // output current, kW, load rate
    30026, 30027, 30028, 30029,                    // bypass
    30030, 30031, 30032, 30033, 30034, 30035, 30036, 30037,               // battery
    30062, 30063, 30064, 30065, 30066, 30067,      // parallel kVA, kW
    30080, 30083, 30085, 30088,                    // run state, status word, alarm words
    30104, 30105, 30106,                           // module inverter current
    30110, 30115, 30116,                           // module rectifier state, its alarms, inverter alarms
};

// load: the load rate swings 40 % +- 30 % over a minute; at 40 % the image's own figures.
constexpr double kLoadPeriodS = 60.0;

// mains-failure: the battery of two groups in series, each floating at the image's voltage.
constexpr double kLoadDropV = 20.0;           // a group's drop when the load comes on
constexpr double kEmptyV = 210.0;             // a group at no charge left: 1.75 V a cell
constexpr double kPreAlarmV = 222.0;          // 1.85 V a cell
constexpr double kLowV = 216.0;               // 1.80 V a cell
constexpr double kInverterEfficiency = 0.95;  // battery power = output power / this
constexpr double kChargeLimitA = 5.0;         // the charger's current limit, per group
constexpr double kChargeEfficiency = 0.9;     // of the charge put in, what the battery keeps
constexpr double kTaperPercent = 0.5;         // missing charge below which the charger holds its voltage
constexpr double kChargeStepV = 10.0;         // a group's rise when the discharge gives way to charging
constexpr double kVoltageRiseS = 60.0;        // time constant of the charging voltage's rise to float
// clang-format on

// 30083: the whole unit's rectifier and battery state, 1 for the state named.
constexpr int kStatusCharging = 1 << 8;
constexpr int kStatusOnBattery = 1 << 10;
constexpr int kStatusInputStopped = 1 << 11;
constexpr int kStatusRectifierStopped = 1 << 14;
// 30110: module 1's rectifier, 1 for charging, on input, input working, rectifier working.
constexpr int kModuleCharging = 1 << 8;
constexpr int kModuleOnInput = 1 << 10;
constexpr int kModuleInputWorking = 1 << 11;
constexpr int kModuleRectifierWorking = 1 << 14;
// 30088 and module 1's 30115: mains voltage and frequency, battery pre-alarm and low voltage.
constexpr int kAlarmMainsVoltage = 1 << 6;
constexpr int kAlarmMainsFrequency = 1 << 7;
constexpr int kAlarmBatteryPre = 1 << 8;
constexpr int kAlarmBatteryLow = 1 << 10;
// 30085 and module 1's 30116: bypass beyond its protection and its tracking range.
constexpr int kAlarmBypassProtection = 1 << 4;
constexpr int kAlarmBypassTracking = 1 << 5;

constexpr int kRunStateOnBattery = 5;  // 30080: 电池状态

}  // namespace

Scenario::Scenario(std::string name, double speed, RegisterImage& image, MainsFailureTiming timing)
    : name_(std::move(name)), speed_(speed), image_(image), timing_(timing) {
    for (int address : kTouched) base_[address] = image_.get(address);
    float_volts_[0] = base_[30030] / 10.0;
    float_volts_[1] = base_[30031] / 10.0;
    full_charge_percent_ = std::clamp(static_cast<double>(base_[30036]), 1.0, 100.0);
    full_backup_min_ = std::max(static_cast<double>(base_[30037]), 1.0);
    load_w_ = (base_[30017] + base_[30018] + base_[30019]) * 10.0;  // hundredths of a kW
    float_current_a_ = base_[30034] / 10.0;
}

void Scenario::put(int address, long value) {
    image_.set(address, static_cast<uint16_t>(std::clamp(value, 0L, 0xFFFFL)));
}

void Scenario::put_bits(int address, int set, int cleared) { put(address, (base_[address] | set) & ~cleared); }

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

Scenario::Battery Scenario::discharged(double s) const {
    Battery battery{};
    battery.backup_min = std::max(0.0, full_backup_min_ - s / 60.0);
    battery.charge_percent = full_charge_percent_ * battery.backup_min / full_backup_min_;
    for (int group = 0; group < 2; ++group) {
        const double loaded_full = std::max(kEmptyV, float_volts_[group] - kLoadDropV);
        battery.volts[group] = kEmptyV + (loaded_full - kEmptyV) * battery.charge_percent / 100.0;
    }
    return battery;
}

void Scenario::apply_mains_failure(double t) {
    const double s = t - timing_.fails_after_s;
    if (s < 0.0) return;  // on mains: the image as it is
    if (s >= timing_.outage_s) {
        apply_recharge(s - timing_.outage_s);
        return;
    }

    // No input and no bypass: the two share the feed.
    for (int address = 30000; address <= 30009; ++address) put(address, 0);
    for (int address = 30026; address <= 30029; ++address) put(address, 0);
    for (int address : {10010, 10013, 10015, 10016}) put(address, 0);
    for (int address : {10092, 10093, 10094, 10095}) put(address, 1);
    put(30080, kRunStateOnBattery);
    put_bits(30083, kStatusOnBattery | kStatusInputStopped | kStatusRectifierStopped, kStatusCharging);
    put_bits(30110, 0, kModuleCharging | kModuleOnInput | kModuleInputWorking | kModuleRectifierWorking);
    put_bits(30085, kAlarmBypassProtection | kAlarmBypassTracking, 0);
    put_bits(30116, kAlarmBypassProtection | kAlarmBypassTracking, 0);

    const Battery battery = discharged(s);
    const double lowest = std::min(battery.volts[0], battery.volts[1]);
    int alarms = kAlarmMainsVoltage | kAlarmMainsFrequency;
    if (lowest < kPreAlarmV) {
        alarms |= kAlarmBatteryPre;
        put(10091, 1);
    }
    if (lowest < kLowV) {
        alarms |= kAlarmBatteryLow;
        put(10089, 1);
    }
    put_bits(30088, alarms, 0);
    put_bits(30115, alarms, 0);

    // The two groups are in series: one current through both.
    const double current = load_w_ / (kInverterEfficiency * (battery.volts[0] + battery.volts[1]));
    put(30030, std::lround(battery.volts[0] * 10.0));
    put(30031, std::lround(battery.volts[1] * 10.0));
    put(30032, std::lround(current * 10.0));
    put(30033, std::lround(current * 10.0));
    put(30034, 0);
    put(30035, 0);
    put(30036, std::lround(battery.charge_percent));
    put(30037, std::lround(battery.backup_min));
}

void Scenario::apply_recharge(double s) {
    const Battery end = discharged(timing_.outage_s);
    const double missing_at_start = 100.0 - end.charge_percent;

    // The charge a minute at the charger's limit: the discharge rate scaled by the currents.
    double loaded_full = 0.0;
    for (double volts : float_volts_) loaded_full += std::max(kEmptyV, volts - kLoadDropV);
    const double full_discharge_a = std::max(1.0, load_w_ / (kInverterEfficiency * loaded_full));
    const double percent_a_minute =
        kChargeEfficiency * kChargeLimitA / full_discharge_a * full_charge_percent_ / full_backup_min_;

    const double minutes = s / 60.0;
    const double limited_min = std::max(0.0, missing_at_start - kTaperPercent) / percent_a_minute;
    double missing = 0.0;
    double current = kChargeLimitA;
    if (minutes < limited_min) {
        missing = missing_at_start - percent_a_minute * minutes;
    } else {
        const double tapering_from = std::min(missing_at_start, kTaperPercent);
        missing = tapering_from * std::exp(-percent_a_minute * (minutes - limited_min) / kTaperPercent);
        current = kChargeLimitA * missing / kTaperPercent;
    }
    if (current <= float_current_a_) return;  // floating: the image as it is

    const double charge = 100.0 - missing;
    std::array<double, 2> volts{};
    for (int group = 0; group < 2; ++group) {
        const double from = std::min(float_volts_[group], end.volts[group] + kChargeStepV);
        volts[group] = float_volts_[group] - (float_volts_[group] - from) * std::exp(-s / kVoltageRiseS);
    }
    put(10010, 1);
    put_bits(30083, kStatusCharging, 0);
    put_bits(30110, kModuleCharging, 0);
    put(30030, std::lround(volts[0] * 10.0));
    put(30031, std::lround(volts[1] * 10.0));
    put(30032, 0);
    put(30033, 0);
    put(30034, std::lround(current * 10.0));
    put(30035, std::lround(current * 10.0));
    put(30036, std::lround(charge));
    put(30037, std::lround(full_backup_min_ * charge / full_charge_percent_));

    // The input carries the charging power beyond the float charge too.
    const double charging_w = current * (volts[0] + volts[1]) - float_current_a_ * (float_volts_[0] + float_volts_[1]);
    const double factor = 1.0 + charging_w / std::max(1000.0, load_w_ / kInverterEfficiency);
    for (int address : {30004, 30005, 30006}) put(address, std::lround(base_[address] * factor));
}

}  // namespace upssim
