/*
 * Turns time texts into milliseconds since the epoch and texts into CSV fields. parse_csv_time
 * walks the text from left to right with digits, keeping its place in an index, and what remains
 * after the time decides the path: nothing means local time through local_ms, a zone means utc_ms
 * less the offset.
 */
#include "host/cli/history/csv_text.h"

#include <ctime>

#include "host/store/history_store.h"

namespace pelhost {

namespace {

// Reads `count` digits at `at` into `value`; false when they are not all there.
bool digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
    // The length is tested first, so callers may pass a position past the end. On false, value may
    // hold the digits read so far.
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The local time of those fields, when it exists (not in a gap the clock jumps over).
std::optional<std::int64_t> local_ms(int year, int month, int day, int hour, int minute, int second) {
    // tm counts years from 1900 and months from 0; the -1 lets mktime work out whether summer time
    // applies.
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    std::tm asked = fields;
    const std::time_t seconds = std::mktime(&fields);
    // mktime shifts fields that do not exist instead of failing, so the result is compared with
    // what was asked: 30 February comes back in March. Seconds and year need no compare, since
    // second 75 shows as a changed minute and month 13 as a changed month.
    if (seconds == static_cast<std::time_t>(-1) || fields.tm_mday != asked.tm_mday || fields.tm_hour != asked.tm_hour ||
        fields.tm_min != asked.tm_min || fields.tm_mon != asked.tm_mon)
        return std::nullopt;
    return static_cast<std::int64_t>(seconds) * 1000;
}

}  // namespace

std::optional<std::int64_t> parse_csv_time(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    // The size test stands before the single characters are looked at, so that none is read past
    // the end.
    if (!digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day))
        return std::nullopt;
    std::size_t at = 10;
    if (at < text.size()) {
        // A date may end the text, but anything after it must be a time; a zone straight after a
        // date is refused.
        if ((text[at] != 'T' && text[at] != ' ') || !digits(text, at + 1, 2, hour) || text.size() < at + 6 ||
            text[at + 3] != ':' || !digits(text, at + 4, 2, minute))
            return std::nullopt;
        at += 6;
        if (at < text.size() && text[at] == ':') {
            if (!digits(text, at + 1, 2, second)) return std::nullopt;
            at += 3;
            // A fraction of a second: its milliseconds count, finer digits are dropped.
            if (at < text.size() && text[at] == '.') {
                const std::size_t first = ++at;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
                if (at == first) return std::nullopt;
                // Padded with zeros and cut to three digits: .5 gives 500 and .2509 gives 250.
                const std::string fraction = (text.substr(first, at - first) + "00").substr(0, 3);
                digits(fraction, 0, 3, millis);
            }
        }
    }
    if (at == text.size()) {
        const auto local = local_ms(year, month, day, hour, minute, second);
        if (!local) return std::nullopt;
        // mktime works in whole seconds, so the milliseconds are added afterwards.
        return *local + millis;
    }
    // A zone: Z, or +HH:MM / -HH:MM (+HHMM, +HH).
    int offset_minutes = 0;
    if (text[at] == 'Z' && at + 1 == text.size()) {
        offset_minutes = 0;
    } else if (text[at] == '+' || text[at] == '-') {
        int hours = 0, minutes = 0;
        const std::string zone = text.substr(at + 1);
        // The length picks the form, so +8 or +08:0 fits none. As examples, +08:00 gives 480
        // minutes and -0330 gives -210.
        const bool ok =
            (zone.size() == 2 && digits(zone, 0, 2, hours)) ||
            (zone.size() == 4 && digits(zone, 0, 2, hours) && digits(zone, 2, 2, minutes)) ||
            (zone.size() == 5 && zone[2] == ':' && digits(zone, 0, 2, hours) && digits(zone, 3, 2, minutes));
        if (!ok || hours > 23 || minutes > 59) return std::nullopt;
        offset_minutes = (text[at] == '-' ? -1 : 1) * (hours * 60 + minutes);
    } else {
        return std::nullopt;
    }
    const auto utc = utc_ms(year, month, day, hour, minute, second, millis);
    if (!utc) return std::nullopt;
    // A zone ahead of UTC has the later clock, so its offset is taken away: 14:00+08:00 is 06:00
    // UTC.
    return *utc - static_cast<std::int64_t>(offset_minutes) * 60000;
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote is written twice inside the quotes: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace pelhost
