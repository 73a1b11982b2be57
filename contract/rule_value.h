// One alarm rule as the controller's threshold checker takes it.
#pragma once

#include <cstdint>
#include <string>

#include "contract/export.h"

struct NORV_API rule_value {
    int type = 0;      // 2: a boolean state
    std::string code;  // rule code, e.g. "12017"
    std::string code_name;
    std::string signal;  // signal name as the document carries it
    std::string signal_name;
    bool state = false;
    uint16_t sequence = 0;  // number of the rule within its cycle, from 1
};
