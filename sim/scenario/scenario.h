// Values that change over time, for demos, the live views and the tests: a load that swings,
// or a mains failure and its return. A scenario writes its registers into a unit's image
// just before a request is answered, from the time since the simulator started; the same time
// always gives the same registers, so a test may call `apply` with any time it likes.
//
// mains-failure, in the scenario's own seconds (before the speed-up):
//
//   on mains      until `fails_after_s`: the image as it is.
//   on battery    for `outage_s`: no input and no bypass (0 V, 0 Hz, 0 A: they share the
//                 feed), rectifier stopped, supplied from the battery, not charging (whole unit
//                 and module 1), run state 电池状态, the mains and bypass alarms raised. The
//                 inverter carries on. The backup time falls a minute a minute at the image's
//                 load and the charge with it in proportion (at the built-in image's 45 min for
//                 100 %: 2.2 % a minute). Each battery group drops 20 V when the load comes on
//                 and sags with the charge to 210 V (1.75 V a cell) when empty; the discharge
//                 current is the output's active power over 0.95 inverter efficiency and the
//                 two groups' voltage (22.7 A at 10.8 kW and 250 V a group). Below 222 V the
//                 battery pre-alarm, below 216 V the battery low alarm. An outage longer than
//                 the backup time leaves the battery empty; the output is not shut down.
//   recharging    mains and bypass back, rectifier working, supplied from the input, alarms
//                 cleared, charging. The charger puts 5.0 A into each group at 90 % charge
//                 efficiency, so the charge climbs at 0.9 * 5.0 A over the discharge current
//                 at full charge times the discharge rate (0.44 % a minute on the built-in
//                 image), until half a percent is missing; from there it holds its voltage and
//                 the current falls in proportion to what is missing. The voltage steps 10 V up
//                 from where the discharge left it and rises toward the float voltage with a
//                 time constant of a minute; the input current carries the charging power too.
//   floating      once the tapering current reaches the image's float current: the image as
//                 it is again.
#pragma once

#include <array>
#include <map>
#include <string>

#include "sim/model/register_image.h"

namespace upssim {

// When the mains fails and for how long, in the scenario's seconds.
struct MainsFailureTiming {
    double fails_after_s = 10.0;
    double outage_s = 60.0;
};

class Scenario {
public:
    // `name` is "load" or "mains-failure"; `speed` runs it that many times faster. The image
    // as it is now is what the scenario starts from and returns to.
    Scenario(std::string name, double speed, RegisterImage& image, MainsFailureTiming timing = {});

    void apply(double seconds_since_start);

private:
    struct Battery {
        double charge_percent;
        double backup_min;
        std::array<double, 2> volts;  // positive and negative group
    };

    void apply_load(double t);
    void apply_mains_failure(double t);
    // The battery `s` seconds into the outage.
    Battery discharged(double s) const;
    // `s` seconds after the mains came back; nothing once the charger floats again.
    void apply_recharge(double s);
    void put(int address, long value);
    void put_bits(int address, int set, int cleared);
    void restore();

    std::string name_;
    double speed_;
    RegisterImage& image_;
    MainsFailureTiming timing_;
    std::map<int, uint16_t> base_;  // what the image held at the start, for every register touched

    // The battery as the image has it, on float.
    std::array<double, 2> float_volts_;
    double full_charge_percent_;
    double full_backup_min_;
    double load_w_;           // output active power
    double float_current_a_;  // per group
};

}  // namespace upssim
