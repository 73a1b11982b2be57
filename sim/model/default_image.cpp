#include "sim/model/default_image.h"

#include <cstdint>

namespace upssim {
namespace {

struct Preset {
    int address;
    uint16_t value;
};

// Everything not listed is 0: breakers closed, no alarm, no test, no equalising charge.
// clang-format off
constexpr Preset kDefaults[] = {
    // Whole-unit status inputs.
    {10002, 1},  // maintenance bypass breaker open
    {10006, 1},  // this unit is the inverter master
    {10010, 1},  // float charging
    {10013, 1},  // rectifier working
    {10015, 1},  // input supply working
    {10016, 1},  // supplied from the input, not the battery
    {10017, 1},  // inverter on/off state: both bits set, "supplying normally"
    {10018, 1},
    {10019, 1},  // load on inverter
    // Measurements: volts, hertz and amperes in tenths, power factors and kW in hundredths.
    {30000, 2200}, {30001, 2200}, {30002, 2200},  // input voltage
    {30003, 500},                                 // input frequency
    {30004, 174}, {30005, 174}, {30006, 174},     // input current
    {30007, 99}, {30008, 99}, {30009, 99},        // input power factor
    {30010, 2200}, {30011, 2200}, {30012, 2200},  // output voltage
    {30013, 500},                                 // output frequency
    {30014, 182}, {30015, 182}, {30016, 182},     // output current: 4 kVA a phase
    {30017, 360}, {30018, 360}, {30019, 360},     // output active power, kW
    {30020, 40}, {30021, 40}, {30022, 40},        // load rate, %
    {30023, 141}, {30024, 141}, {30025, 141},     // input load peak ratio
    {30026, 2200}, {30027, 2200}, {30028, 2200},  // bypass voltage
    {30029, 500},                                 // bypass frequency
    {30030, 2700}, {30031, 2700},                 // battery groups at float voltage
    {30034, 5}, {30035, 5},                       // float charge current; discharge is 0
    {30036, 100},                                 // battery capacity, %
    {30037, 45},                                  // backup time, minutes
    {30038, 250},                                 // battery temperature
    {30039, 240},                                 // ambient temperature
    // Parallel system: this unit alone; kVA and kW in thousandths.
    {30060, 1}, {30061, 1},
    {30062, 4000}, {30063, 4000}, {30064, 4000},
    {30065, 3600}, {30066, 3600}, {30067, 3600},
    {30080, 4},  // run state: on mains
    // Status words: inverter master (bit 1), load on inverter (bit 8 over bit 7), inverter
    // on/off state 3 (bits 9-10), maintenance bypass breaker open (bit 13); charging (bit 8).
    {30081, 0x2702},
    {30083, 0x0100},
    {30089, 0x01C0},  // backup time and charge rate computed, serial number registered
    // Power module 1.
    {30099, 3800}, {30100, 3800},                 // bus voltages
    {30101, 2200}, {30102, 2200}, {30103, 2200},  // inverter voltage
    {30104, 182}, {30105, 182}, {30106, 182},     // inverter current
    {30107, 500},                                 // inverter frequency
    {30108, 350}, {30109, 380},                   // rectifier and inverter temperature
    {30110, 0x4D00},  // rectifier: charging, on input, input working, rectifier working
    {30111, 0x8000},  // rectifier communicating
    {30112, 0xDE02},  // inverter master, state 3, breakers closed but maintenance bypass
    {30118, 3800}, {30119, 3800},  // rectifier bus voltages
};
// clang-format on

}  // namespace

void load_default_image(RegisterImage& image) {
    for (const Preset& p : kDefaults) image.set(p.address, p.value);
}

void load_parallel_image(RegisterImage& image, int units, bool master) {
    image.set(30060, static_cast<uint16_t>(units));
    image.set(30061, static_cast<uint16_t>(units));
    if (master) return;
    constexpr uint16_t kInverterMaster = 1 << 1;  // 30081 bit 1, as input 10006
    image.set(10006, 0);
    image.set(30081, static_cast<uint16_t>(image.get(30081) & ~kInverterMaster));
}

}  // namespace upssim
