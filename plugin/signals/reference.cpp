/*
 * Streams a Markdown listing from top to bottom: a title, a section for each table in kUnitTables,
 * then the module group, the update time and the battery cell. Each section is a heading, a table
 * header and one line per row, whose source and value cells are worked out from the row's field
 * and kind. The row writer leaves its line open so that the unit loop can add a cell naming the
 * later row that overwrites the same member; the caller ends the line. A header with the extra
 * column must therefore go with rows that add the extra cell.
 */
#include "plugin/signals/reference.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "plugin/signals/group_name.h"
#include "plugin/signals/module_signals.h"
#include "plugin/signals/unit_signals.h"

namespace pelmora::signals {
namespace {

const char* kind_label(ValueKind kind) {
    switch (kind) {
    case ValueKind::TwoState: return "two-state text";
    case ValueKind::FourState: return "four-state text";
    case ValueKind::AlarmFlag: return "alarm flag";
    case ValueKind::Scaled: return "scaled number";
    case ValueKind::Enumerated: return "enumerated text";
    case ValueKind::BitNumber: return "bit number";
    case ValueKind::UpdateTime: return "update-time text";
    }
    // Reached only by a value that is none of the cases above. With no default case, a compiler
    // that checks switches can point out a kind added later.
    return "?";
}

// "input 10000", "30000", "30081 bit 14", "30081 bits 7-8"; battery cells have no address.
void write_source(std::ostream& out, const Signal& row, bool addressed) {
    const Field& field = row.field;
    switch (field.element) {
    case Element::InputByte: out << "input " << row.address; return;
    case Element::TimeStamp: out << "update_time"; return;
    case Element::Register: break;
    }
    if (addressed) out << row.address;
    if (field.bit_count == 16) {
        out << (addressed ? "" : "16-bit value") << (field.is_signed ? " (signed)" : "");
    } else if (field.bit_count == 1) {
        // The conversion makes the bit number print as a number even if the field is stored in a
        // byte, which a stream would print as a character.
        out << " bit " << unsigned{field.first_bit};
    } else {
        // The last bit is inclusive: first bit 9 with a count of 2 gives 9 + 2 - 1 = 10, printed
        // as "bits 9-10".
        out << " bits " << unsigned{field.first_bit} << '-' << field.first_bit + field.bit_count - 1;
    }
}

// Has to mirror DocumentWriter::write in the render: a text's position is the raw value that
// selects it, and an alarm is set by any value other than 0.
void write_values(std::ostream& out, const Signal& row) {
    switch (row.kind) {
    case ValueKind::TwoState:
    case ValueKind::FourState:
    case ValueKind::Enumerated:
        for (std::size_t i = 0; i < row.texts.count; ++i) out << (i ? ", " : "") << i << ' ' << row.texts[i];
        return;
    case ValueKind::AlarmFlag: out << "0 " << kAlarmStates[0] << ", else " << kAlarmStates[1]; return;
    case ValueKind::Scaled:
        if (row.divisor == 1)
            out << "none";
        else
            out << "/ " << row.divisor;
        return;
    case ValueKind::BitNumber: out << "0 or 1"; return;
    case ValueKind::UpdateTime: out << "year-month-day hour:minute:second, no leading zeros"; return;
    }
}

// The last row of a later table that writes the same name, if any: its value is the one that stays.
const Signal* later_writer(std::size_t table_index, const Signal& row) {
    // The scan does not stop at a match, so with several later writers the last one remains.
    // Repeats inside the row's own table are not looked for.
    const Signal* found = nullptr;
    for (std::size_t t = table_index + 1; t < std::size(kUnitTables); ++t)
        for (const Signal& later : kUnitTables[t])
            if (std::strcmp(later.name, row.name) == 0) found = &later;
    return found;
}

void write_header(std::ostream& out, bool with_replacement) {
    out << "| # | Name | Source | Kind | Texts / divisor | Alarm |" << (with_replacement ? " Replaced by |" : "")
        << "\n|---|---|---|---|---|---|" << (with_replacement ? "---|" : "") << '\n';
}

// One table row, without its line end.
void write_row(std::ostream& out, std::size_t number, const char* name, const Signal& row, bool addressed) {
    out << "| " << number << " | " << name << " | ";
    write_source(out, row, addressed);
    out << " | " << kind_label(row.kind) << " | ";
    write_values(out, row);
    out << " | " << (row.kind == ValueKind::AlarmFlag ? "yes" : "no") << " |";
}

void write_block_title(std::ostream& out, const char* field, const Block& block) {
    out << "\n## " << field << ": ";
    const bool several = block.count > 1;
    switch (block.element) {
    case Element::InputByte: out << (several ? "discrete inputs " : "discrete input "); break;
    case Element::Register: out << (several ? "input registers " : "input register "); break;
    case Element::TimeStamp: out << "time stamp\n\n"; return;
    }
    // The end is inclusive too: 21 registers from 30099 print as "30099-30119", and a block of one
    // prints its start alone.
    out << block.start;
    if (several) out << '-' << block.start + block.count - 1;
    out << "\n\n";
}

// A group's rows under the names the document render gives them.
template <std::size_t N>
void write_group(std::ostream& out, const Signal (&rows)[N], bool addressed) {
    out << "Names as the document render forms them: prefix \"\", index text \"1\".\n\n";
    write_header(out, false);
    GroupName name;
    std::size_t number = 0;
    for (const Signal& row : rows) {
        write_row(out, ++number, name.format(row.name, "", "1"), row, addressed);
        out << '\n';
    }
}

}  // namespace

void write_signal_reference(std::ostream& out) {
    out << "# Signal document reference\n\n"
           "Members in the order the render writes them. A text kind reads \""
        << kInvalidValue
        << "\" for a value outside its texts. An alarm flag also sets the boolean of the same name "
           "in \"AlertArray\". A name written twice keeps the later value.\n";

    for (std::size_t t = 0; t < std::size(kUnitTables); ++t) {
        const SignalTable& table = kUnitTables[t];
        // Only tables of discrete inputs get the "Replaced by" column. This flag drives both the
        // header and the extra cell, which keeps their column counts equal.
        const bool discrete = table.block.element == Element::InputByte;
        write_block_title(out, table.block.record_field, table.block);
        if (table.rows == kAlarmInputs)
            out << "These rows, in this order, are also the whole-unit alarm rules 1 to " << table.size << ".\n\n";
        write_header(out, discrete);
        std::size_t number = 0;
        for (const Signal& row : table) {
            write_row(out, ++number, row.name, row, true);
            if (discrete) {
                const Signal* later = later_writer(t, row);
                out << ' ';
                if (later == nullptr)
                    out << "—";
                else
                    write_source(out, *later, true);
                out << " |";
            }
            out << '\n';
        }
    }

    write_block_title(out, "module_data_1", kModuleBlock);
    write_group(out, kModuleSignals, true);

    write_block_title(out, kUpdateTimeTable.block.record_field, kUpdateTimeTable.block);
    write_header(out, false);
    write_row(out, 1, kUpdateTime[0].name, kUpdateTime[0], true);
    out << '\n';

    // Written by hand because the cell has no block in the record; its rows are listed without
    // addresses, as "16-bit value".
    out << "\n## Battery cell (no block of the record)\n\n";
    write_group(out, kBatteryCellSignals, false);
}

}  // namespace pelmora::signals
