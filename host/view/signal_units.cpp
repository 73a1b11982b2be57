#include "host/view/signal_units.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pelhost {

namespace {

// The units are those the registers are scaled to: volts, amperes and hertz in tenths; power
// factors and the peak ratio in hundredths; the unit's active power in hundredths of a kW, the
// parallel system's apparent and active power in thousandths of a kVA and a kW; load and
// battery capacity in whole per cent, backup time in whole minutes; temperatures in °C.
//
// The quantity is the end of the name, after the phase, group or module it belongs to: 输入A相电压,
// 模块1-（逆变）正母线电压, #1电池温度. Names that merely mention one (整机告警位-电池电压低,
// 整机告警位-市电频率异常) end otherwise and match nothing. Not here: counts (并机上电总台数) and
// bits are pure numbers of no quantity, and a battery cell's internal resistance (#1电池内阻,
// / 100) is given by the register map without a unit.
// clang-format off
constexpr SignalUnit kUnits[] = {
    {"电压",     "voltage",        "V",   "pelmora_voltage_volts",              "Voltage, in volts.",                                      1,  0},
    {"电流",     "current",        "A",   "pelmora_current_amperes",            "Current, in amperes.",                                    1,  0},
    {"频率",     "frequency",      "Hz",  "pelmora_frequency_hertz",            "Frequency, in hertz.",                                    1,  0},
    {"温度",     "temperature",    "°C",  "pelmora_temperature_celsius",        "Temperature, in degrees Celsius.",                        1,  0},
    {"视在功率", "apparent power", "kVA", "pelmora_apparent_power_volt_amperes", "Apparent power, in volt-amperes.",                        1,  3},
    {"有功功率", "active power",   "kW",  "pelmora_active_power_watts",         "Active power, in watts.",                                 1,  3},
    {"功率因数", "power factor",   "",    "pelmora_power_factor",               "Power factor: active over apparent power.",               1,  0},
    {"峰值比",   "crest factor",   "",    "pelmora_crest_factor",               "Load peak ratio: the current's peak over its RMS value.", 1,  0},
    {"负载率",   "load",           "%",   "pelmora_load_ratio",                 "Output load over the rated load (1 is 100 %).",           1, -2},
    {"容量率",   "battery charge", "%",   "pelmora_battery_charge_ratio",       "Battery capacity left (1 is full).",                      1, -2},
    {"后备时间", "backup time",    "min", "pelmora_backup_time_seconds",        "Backup time the battery has left, in seconds.",          60,  0},
};
// clang-format on

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "-12.25" as -1225 × 10^-2; false for anything else (NaN, Inf, exponents, too many digits).
bool read_decimal(std::string_view text, bool& negative, std::uint64_t& digits, int& exponent) {
    negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    digits = 0;
    exponent = 0;
    bool any = false;
    bool point = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (digits > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) --exponent;
        any = true;
    }
    return any;
}

std::string decimal_text(bool negative, std::uint64_t digits, int exponent) {
    while (exponent < 0 && digits % 10 == 0 && digits != 0) {
        digits /= 10;
        ++exponent;
    }
    if (digits == 0) return "0";
    std::string text = std::to_string(digits);
    if (exponent >= 0) {
        text.append(static_cast<std::size_t>(exponent), '0');
    } else {
        const auto fraction = static_cast<std::size_t>(-exponent);
        if (text.size() <= fraction) text.insert(0, fraction - text.size() + 1, '0');
        text.insert(text.size() - fraction, 1, '.');
    }
    return negative ? "-" + text : text;
}

}  // namespace

const SignalUnit* unit_of_signal(std::string_view name) {
    for (const SignalUnit& unit : kUnits)
        if (ends_with(name, unit.name_end)) return &unit;
    return nullptr;
}

SignalUnitRows signal_units() { return {std::begin(kUnits), std::end(kUnits)}; }

double base_unit_value(const SignalUnit& unit, double value) {
    const double scaled = value * unit.multiplier;
    const double power = std::pow(10.0, std::abs(unit.exponent));
    return unit.exponent < 0 ? scaled / power : scaled * power;
}

std::string base_unit_text(const SignalUnit& unit, std::string_view shown) {
    bool negative = false;
    std::uint64_t digits = 0;
    int exponent = 0;
    const auto multiplier = static_cast<std::uint64_t>(unit.multiplier);
    if (read_decimal(shown, negative, digits, exponent) &&
        digits <= std::numeric_limits<std::uint64_t>::max() / multiplier)
        return decimal_text(negative, digits * multiplier, exponent + unit.exponent);
    // Not a plain decimal this table can scale exactly: as it is when it is no number at all,
    // else the double product at its shortest.
    double value = 0;
    const auto [end, ec] = std::from_chars(shown.data(), shown.data() + shown.size(), value);
    if (ec != std::errc() || end != shown.data() + shown.size() || !std::isfinite(value)) return std::string(shown);
    char text[32];
    const auto printed = std::to_chars(text, text + sizeof(text), base_unit_value(unit, value));
    return std::string(text, printed.ptr);
}

}  // namespace pelhost
