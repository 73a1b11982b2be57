// What each numeric signal of the document measures and in which unit, which the document
// itself does not say: one table the host owns, for the terminal, the page and /metrics alike.
// A signal is recognised by the quantity its name ends in ("...A相电压", "...负载率"), so every
// phase, module and battery cell of that quantity shares one row.
#pragma once

#include <string>
#include <string_view>

namespace pelhost {

struct SignalUnit {
    const char* name_end;  // how the names of this quantity end: "电压", "负载率"
    const char* quantity;  // for people: "voltage", "load", ...
    const char* symbol;    // the unit the document's value is in: "V", "kVA", "%", "min"; "" for a pure number
    const char* family;    // the Prometheus family, named for the base unit: "pelmora_voltage_volts"
    const char* help;      // that family's HELP text
    // From the document's unit to the base unit: value × multiplier × 10^exponent
    // (% → ratio: 1, -2; min → s: 60, 0; kVA → VA: 1, 3). Kept apart so that the decimal
    // shift is exact.
    int multiplier;
    int exponent;
};

// The row of a signal, by its full name; null for a signal with no known quantity (bits,
// counts, texts, names the table does not know).
const SignalUnit* unit_of_signal(std::string_view name);

// Every row, in the order /metrics lists the families: `for (const SignalUnit& u : signal_units())`.
struct SignalUnitRows {
    const SignalUnit* first;
    const SignalUnit* last;
    const SignalUnit* begin() const { return first; }
    const SignalUnit* end() const { return last; }
};
SignalUnitRows signal_units();

// A value as the document shows it (number_text: the register's resolution, fixed notation),
// in the base unit, as the shortest decimal of the exact product: "40" % gives "0.4", "45" min
// "2700", "0.97" stays "0.97" at factor 1. A text that is no plain decimal ("NaN") is
// returned as it is.
std::string base_unit_text(const SignalUnit& unit, std::string_view shown);

// The same for a number, in double arithmetic; a negative power of ten is applied as a
// division, so that 40 % gives the double nearest 0.4. For text, base_unit_text is exact.
double base_unit_value(const SignalUnit& unit, double value);

}  // namespace pelhost
