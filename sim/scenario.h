// Values that change over time, for demos, the live views and the tests: a load that swings,
// or a mains failure and its return. A scenario writes its registers into a unit's image
// just before a request is answered, from the time since the simulator started.
#pragma once

#include <map>
#include <string>

#include "sim/register_image.h"

namespace upssim {

class Scenario {
public:
    // `name` is "load" or "mains-failure"; `speed` runs it that many times faster.
    Scenario(std::string name, double speed, RegisterImage& image);

    void apply(double seconds_since_start);

private:
    void apply_load(double t);
    void apply_mains_failure(double t);
    void restore();
    void put(int address, long value);

    std::string name_;
    double speed_;
    RegisterImage& image_;
    std::map<int, uint16_t> base_;  // what the image held at the start, for every register touched
};

}  // namespace upssim
