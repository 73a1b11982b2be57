/*
 * Translates signal names between Chinese and a dotted ASCII form, such as "整机数据-输入A相电压" and
 * "input.l1.voltage". Both directions work from the same tables: read_name strips the group or
 * module prefix and splits the rest into terms, and write_name rebuilds the Chinese from the
 * dotted parts. The two public functions each run one direction and check it with the other, so a
 * name is accepted only when it survives the round trip. Any change to a table or to one direction
 * must therefore be matched in the other. ascii_name_of also keeps its results in a cache guarded
 * by a mutex.
 */
#include "host/view/ascii_names.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace pelhost {

namespace {

// Where a word of the document is used: some are written apart in the whole unit's names and a
// module's ("(ECO 状态位)", "(ECO状态位)").
enum Scope : unsigned { kWhole = 1, kInModule = 2, kAny = kWhole | kInModule };

// Decides how a term is joined: a side or a phase can become a dotted part of its own, while words
// are run together with "_" in the last part.
enum class Role { side, phase, word };

// One dictionary entry, used in both directions. `scopes` is a bit mask, and an entry counts only
// when it shares a bit with the scope of the name at hand.
struct Term {
    const char* chinese;
    const char* ascii;
    Role role;
    unsigned scopes;
};

// The words the document's names are made of. A name is read by taking the longest term at each
// place, and an ASCII name back by taking the longest run of words; where two terms give the same
// ASCII, the first listed is the one read back, and a longer term settles the rest (逆变器故障
// beside 逆变 + 故障).
// clang-format off
constexpr Term kTerms[] = {
    // Sides of the UPS, a part of their own at the head of a name.
    {"输入",       "input",            Role::side,  kAny},
    {"输出",       "output",           Role::side,  kAny},
    {"旁路",       "bypass",           Role::side,  kAny},
    {"电池",       "battery",          Role::side,  kAny},
    {"正组电池",   "battery.positive", Role::side,  kAny},
    {"负组电池",   "battery.negative", Role::side,  kAny},
    {"环境",       "ambient",          Role::side,  kAny},
    // Phases, after the side.
    {"A相",        "l1",               Role::phase, kAny},
    {"B相",        "l2",               Role::phase, kAny},
    {"C相",        "l3",               Role::phase, kAny},
    // Quantities.
    {"电压",       "voltage",          Role::word,  kAny},
    {"电流",       "current",          Role::word,  kAny},
    {"频率",       "frequency",        Role::word,  kAny},
    {"温度",       "temperature",      Role::word,  kAny},
    {"功率因数",   "power_factor",     Role::word,  kAny},
    {"有功功率",   "active_power",     Role::word,  kAny},
    {"视在功率",   "apparent_power",   Role::word,  kAny},
    {"负载峰值比", "crest_factor",     Role::word,  kAny},
    {"负载",       "load",             Role::word,  kAny},
    {"率",         "percent",          Role::word,  kAny},
    {"容量",       "capacity",         Role::word,  kAny},
    {"后备",       "backup",           Role::word,  kAny},
    {"时间",       "time",             Role::word,  kAny},
    {"更新",       "update",           Role::word,  kAny},
    {"总",         "total",            Role::word,  kAny},
    {"台数",       "units",            Role::word,  kAny},
    {"充电器",     "charger",          Role::word,  kAny},
    {"充电",       "charge",           Role::word,  kAny},
    {"放电",       "discharge",        Role::word,  kAny},
    // Parts of the UPS and what they do.
    {"逆变器故障", "inverter_fault",   Role::word,  kAny},
    {"整流器故障", "rectifier_fault",  Role::word,  kAny},
    {"整流器状态", "rectifier_state",  Role::word,  kAny},
    {"整流器限流", "rectifier_current_limit", Role::word, kAny},
    {"逆变",       "inverter",         Role::word,  kAny},
    {"整流",       "rectifier",        Role::word,  kAny},
    {"模块",       "module",           Role::word,  kAny},
    {"并机",       "parallel",         Role::word,  kAny},
    {"系统",       "system",           Role::word,  kAny},
    {"主机",       "master",           Role::word,  kAny},
    {"旁路柜",     "bypass_cabinet",   Role::word,  kAny},
    {"维修旁路",   "maintenance_bypass", Role::word, kAny},
    {"外部",       "external",         Role::word,  kAny},
    {"空开",       "breaker",          Role::word,  kAny},
    {"母线",       "dc_bus",           Role::word,  kAny},
    {"晶闸管",     "thyristor",        Role::word,  kAny},
    {"桥臂",       "bridge_arm",       Role::word,  kAny},
    {"继电器",     "relay",            Role::word,  kAny},
    {"连线",       "cable",            Role::word,  kAny},
    {"风扇",       "fan",              Role::word,  kAny},
    {"辅助",       "auxiliary",        Role::word,  kAny},
    {"电源",       "power_supply",     Role::word,  kAny},
    {"熔丝断",     "fuse_blown",       Role::word,  kAny},
    {"市电",       "mains",            Role::word,  kAny},
    {"发电机",     "generator",        Role::word,  kAny},
    {"直流分量",   "dc_component",     Role::word,  kAny},
    {"监控",       "monitoring",       Role::word,  kAny},
    {"序列号",     "serial_number",    Role::word,  kAny},
    {"机型",       "model",            Role::word,  kAny},
    {"避雷",       "lightning_arrester", Role::word, kAny},
    {"烟雾",       "smoke",            Role::word,  kAny},
    {"火灾",       "fire",             Role::word,  kAny},
    {"通讯联机",   "communication_online", Role::word, kAny},
    {"通信",       "communication",    Role::word,  kAny},
    {"正",         "positive",         Role::word,  kAny},
    {"负",         "negative",         Role::word,  kAny},
    {"压差",       "voltage_difference", Role::word, kAny},
    // States and events.
    {"状态",       "state",            Role::word,  kAny},
    {"位",         "bit",              Role::word,  kAny},
    {"(ECO状态)",  "eco_state",        Role::word,  kWhole},
    {"(ECO 状态位)", "eco_state_bit",  Role::word,  kWhole},
    {"(ECO状态位)", "eco_state_bit",   Role::word,  kInModule},
    {"模式",       "mode",             Role::word,  kAny},
    {"供电",       "supply",           Role::word,  kAny},
    {"自检",       "self_test",        Role::word,  kAny},
    {"均浮充",     "equalize_float",   Role::word,  kAny},
    {"均充",       "equalize",         Role::word,  kAny},
    {"限流",       "current_limit",    Role::word,  kAny},
    {"开关机",     "on_off",           Role::word,  kAny},
    {"开机",       "startup",          Role::word,  kAny},
    {"关机",       "shutdown",         Role::word,  kAny},
    {"上电",       "power_up",         Role::word,  kAny},
    {"软",         "soft",             Role::word,  kAny},
    {"启动",       "start",            Role::word,  kAny},
    {"待机",       "standby",          Role::word,  kAny},
    {"激活",       "active",           Role::word,  kAny},
    {"紧急",       "emergency",        Role::word,  kAny},
    {"间断",       "interrupted",      Role::word,  kAny},
    {"切换",       "transfer",         Role::word,  kAny},
    {"切",         "switch_to",        Role::word,  kAny},
    {"转",         "transfer_to",      Role::word,  kAny},
    {"次数",       "count",            Role::word,  kAny},
    {"到",         "reached",          Role::word,  kAny},
    {"延时",       "delay",            Role::word,  kAny},
    {"提示",       "notice",           Role::word,  kAny},
    {"将导致",     "will_cause",       Role::word,  kAny},
    {"断电",       "power_loss",       Role::word,  kAny},
    {"告警",       "warning",          Role::word,  kAny},
    {"报警",       "alarm",            Role::word,  kAny},
    {"预防性",     "preventive",       Role::word,  kAny},
    {"预",         "pre",              Role::word,  kAny},
    {"维护",       "maintenance",      Role::word,  kAny},
    {"冲击",       "surge",            Role::word,  kAny},
    {"不足",       "insufficient",     Role::word,  kAny},
    {"过载",       "overload",         Role::word,  kAny},
    {"过流",       "overcurrent",      Role::word,  kAny},
    {"过压",       "overvoltage",      Role::word,  kAny},
    {"欠压",       "undervoltage",     Role::word,  kAny},
    {"过温",       "over_temperature", Role::word,  kAny},
    {"过大",       "excessive",        Role::word,  kAny},
    {"大",         "large",            Role::word,  kAny},
    {"低",         "low",              Role::word,  kAny},
    {"高",         "high",             Role::word,  kAny},
    {"故障",       "fault",            Role::word,  kAny},
    {"异常",       "abnormal",         Role::word,  kAny},
    {"失败",       "failed",           Role::word,  kAny},
    {"错误",       "error",            Role::word,  kAny},
    {"损坏",       "damaged",          Role::word,  kAny},
    {"无效",       "invalid",          Role::word,  kAny},
    {"无",         "missing",          Role::word,  kAny},
    {"反序",       "reverse_sequence", Role::word,  kAny},
    {"相序",       "phase_sequence",   Role::word,  kAny},
    {"反",         "reversed",         Role::word,  kAny},
    {"缺零",       "neutral_lost",     Role::word,  kAny},
    {"回馈",       "backfeed",         Role::word,  kAny},
    {"保护",       "protection",       Role::word,  kAny},
    {"超跟踪",     "out_of_tracking_range",   Role::word, kAny},
    {"超保护",     "out_of_protection_range", Role::word, kAny},
    {"不同步",     "out_of_sync",      Role::word,  kAny},
    {"均流",       "current_sharing",  Role::word,  kAny},
    {"断路",       "open_circuit",     Role::word,  kAny},
    {"短路",       "short_circuit",    Role::word,  kAny},
    {"直通",       "shoot_through",    Role::word,  kAny},
    {"初始化",     "initialization",   Role::word,  kAny},
    {"计算",       "calculated",       Role::word,  kAny},
    {"注册",       "registered",       Role::word,  kAny},
    {"接入",       "connected",        Role::word,  kAny},
    {"动作",       "operated",         Role::word,  kAny},
    {"信号",       "signal",           Role::word,  kAny},
    {"定期",       "periodic",         Role::word,  kAny},
    {"定时",       "scheduled",        Role::word,  kAny},
    {"开始",       "started",          Role::word,  kAny},
};
// clang-format on

// The groups, by the prefix their names begin with. Names that all repeat a word of their group
// (并机数据-并机..., 整机状态数据-运行...) are read without it.
struct Group {
    // Includes the closing "-". None of these prefixes begins another, so at most one group
    // matches a name.
    const char* prefix;
    // A group with "" adds no part, so its names begin directly with their side or words.
    const char* ascii;  // "" for none
    // Must follow the prefix, or read_name refuses the name; write_name puts it back.
    const char* repeated;
};

// clang-format off
constexpr Group kGroups[] = {
    {"整机状态位-",   "status",   ""},
    {"整机告警位-",   "alarm",    ""},
    {"整机系统状态-", "system",   ""},
    {"整机状态数据-", "run",      "运行"},
    {"并机数据-",     "parallel", "并机"},
    {"整机数据-",     "",         ""},
};
// clang-format on

constexpr std::string_view kModule = "模块";
constexpr std::string_view kModuleAscii = "module";

// A module's side, written three ways: "（逆变）" before the bus voltages, "逆变" before a
// measured quantity (逆变A相电压, 逆变温度), "逆变模块" before everything else.
struct ModuleSide {
    const char* plain;
    const char* ascii;
};
// The ASCII name has one spelling per side, so the Chinese form must be worked out again from what
// follows it; module_side_text does that.
constexpr ModuleSide kModuleSides[] = {{"整流", "rectifier"}, {"逆变", "inverter"}};
constexpr std::string_view kOpen = "（";
constexpr std::string_view kClose = "）";
constexpr std::string_view kBusVoltages[] = {"正母线", "负母线"};
// Compared with the whole remaining name, not with its beginning.
constexpr std::string_view kMeasured[] = {"电压", "电流", "频率", "温度"};

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// How a module's side is written before `rest` (the name after it, in Chinese).
std::string module_side_text(const ModuleSide& side, std::string_view rest) {
    // The bus voltages are tested first and by their beginning, so "正母线电压" after the inverter side
    // gives "（逆变）".
    for (const std::string_view bus : kBusVoltages)
        if (starts_with(rest, bus)) return std::string(kOpen) + side.plain + std::string(kClose);
    // A leading phase is set aside before the comparison: "A相电压" becomes "电压", so the side is
    // written "逆变".
    std::string_view quantity = rest;
    for (const char* phase : {"A相", "B相", "C相"})
        if (starts_with(quantity, phase)) quantity.remove_prefix(std::string_view(phase).size());
    // Equality matters here: "温度" gives "逆变", but a longer text such as "电压异常" falls through to
    // "逆变模块".
    for (const std::string_view measured : kMeasured)
        if (quantity == measured) return side.plain;
    return std::string(side.plain) + std::string(kModule);
}

// A piece of a name already in ASCII, with the role that decides where read_name puts it.
struct Token {
    std::string ascii;
    Role role;
};

// The name's rest as terms, letters and digits; false when some of it is none of them.
bool read_terms(std::string_view text, unsigned scope, std::vector<Token>& tokens) {
    // Each pass removes at least one byte from the front or returns false, so the loop ends. An
    // empty text gives no tokens and true.
    while (!text.empty()) {
        const Term* best = nullptr;
        std::size_t best_size = 0;
        // The whole table is searched because the longest term has to win, wherever it is listed.
        // In "逆变器故障" the short "逆变" also matches, but would leave "器故障", which begins with no
        // term.
        for (const Term& term : kTerms) {
            const std::string_view chinese = term.chinese;
            if ((term.scopes & scope) && chinese.size() > best_size && starts_with(text, chinese)) {
                best = &term;
                best_size = chinese.size();
            }
        }
        if (best) {
            tokens.push_back({best->ascii, best->role});
            text.remove_prefix(best_size);
            continue;
        }
        // With no term matching, a run of digits or of capitals is taken as it stands. Terms come
        // first, so "A相" is a phase and not the letter A.
        std::size_t run = 0;
        if (is_digit(text[0]))
            while (run < text.size() && is_digit(text[run])) ++run;
        else if (is_upper(text[0]))
            while (run < text.size() && is_upper(text[run])) ++run;
        if (run == 0) return false;
        std::string ascii(text.substr(0, run));
        // Capitals are lowered, "ECO" to "eco", and write_words raises them again. Lower-case
        // letters in a signal name are refused above, as they could not be told apart on the way
        // back.
        for (char& c : ascii)
            if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
        tokens.push_back({ascii, Role::word});
        text.remove_prefix(run);
    }
    return true;
}

// The Chinese name read into ASCII by the parts; empty when it cannot be.
std::string read_name(std::string_view name) {
    std::vector<std::string> parts;
    // Stays kWhole for names without a module, including those without a "-".
    unsigned scope = kWhole;
    std::string_view rest = name;
    if (starts_with(rest, kModule)) {
        rest.remove_prefix(kModule.size());
        std::size_t digits = 0;
        while (digits < rest.size() && is_digit(rest[digits])) ++digits;
        // Takes one to four digits without a leading zero, followed by "-". "模块01-" is refused, as
        // is a name that merely starts with "模块". The zero digits test comes first, which keeps
        // rest[0] from being read on an empty rest.
        if (digits == 0 || digits > 4 || rest[0] == '0' || digits >= rest.size() || rest[digits] != '-') return {};
        parts.push_back(std::string(kModuleAscii) + std::string(rest.substr(0, digits)));
        rest.remove_prefix(digits + 1);
        scope = kInModule;
        bool sided = false;
        for (const ModuleSide& side : kModuleSides) {
            // The order counts: "逆变模块" is tried before "逆变", or the "模块" would be left over and
            // read as the word "module".
            const std::string forms[] = {std::string(kOpen) + side.plain + std::string(kClose),
                                         std::string(side.plain) + std::string(kModule), side.plain};
            // Written otherwise than the name goes on (逆变温度, 逆变模块过载), it does not read back.
            for (const std::string& written : forms) {
                // `sided` stops after the first match, so a second side further on stays part of
                // the name.
                if (sided || !starts_with(rest, written)) continue;
                parts.emplace_back(side.ascii);
                rest.remove_prefix(written.size());
                sided = true;
            }
        }
    } else if (rest.find('-') != std::string_view::npos) {
        const Group* group = nullptr;
        for (const Group& candidate : kGroups)
            if (starts_with(rest, candidate.prefix)) group = &candidate;
        // A "-" after an unknown prefix makes the name unreadable; it is not read as if it had no
        // group.
        if (!group) return {};
        rest.remove_prefix(std::string_view(group->prefix).size());
        // An empty `repeated` matches anything, so this check only bites for the groups that have
        // one.
        if (!starts_with(rest, group->repeated)) return {};
        rest.remove_prefix(std::string_view(group->repeated).size());
        if (*group->ascii) parts.emplace_back(group->ascii);
    }
    std::vector<Token> tokens;
    if (!read_terms(rest, scope, tokens)) return {};
    std::size_t at = 0;
    // In a module's name a second part can only be the module side just found, and a phase may
    // follow it directly: "模块1-逆变A相电压" becomes "module1.inverter.l1.voltage".
    bool sided = scope == kInModule && parts.size() > 1;
    // Only the first token can be the side. A side found later, among the words, is joined like
    // any other word.
    if (at < tokens.size() && tokens[at].role == Role::side) {
        parts.push_back(tokens[at++].ascii);
        sided = true;
    }
    // A phase is a side's.
    if (sided && at < tokens.size() && tokens[at].role == Role::phase) parts.push_back(tokens[at++].ascii);
    // A name has to end in words: one that is just a side, or a side and a phase, is refused.
    // write_name relies on the same rule to find the last part.
    if (at == tokens.size()) return {};
    std::string words;
    for (; at < tokens.size(); ++at) {
        // A side or phase inside the words reads as a word; one of two parts cannot.
        if (tokens[at].role == Role::phase || tokens[at].ascii.find('.') != std::string::npos) return {};
        words += (words.empty() ? "" : "_") + tokens[at].ascii;
    }
    parts.push_back(words);
    std::string ascii;
    for (const std::string& part : parts) ascii += (ascii.empty() ? "" : ".") + part;
    return ascii;
}

// Empty pieces are kept, and an empty text gives one empty piece. The callers depend on this to
// notice doubled or trailing separators.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

// The words of the name's last part back into Chinese; false when one is no term's.
bool write_words(std::string_view last, unsigned scope, std::string& chinese) {
    const std::vector<std::string_view> words = split(last, '_');
    // `at` moves by as many words as the chosen term has, so "power_factor" is consumed in one
    // step.
    for (std::size_t at = 0; at < words.size();) {
        const Term* best = nullptr;
        std::size_t best_count = 0;
        for (const Term& term : kTerms) {
            // Phases are skipped because read_name does not let one into the words. Sides are
            // allowed, as they can stand there.
            if (!(term.scopes & scope) || term.role == Role::phase) continue;
            const std::vector<std::string_view> own = split(term.ascii, '_');
            // Only a longer run replaces the best one, so the first listed term wins a tie. For
            // "eco_state_bit" the scope chooses between the two spellings, with and without the
            // space.
            if (own.size() <= best_count || at + own.size() > words.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < own.size() && same; ++k) same = own[k] == words[at + k];
            if (same) {
                best = &term;
                best_count = own.size();
            }
        }
        if (best) {
            chinese += best->chinese;
            at += best_count;
            continue;
        }
        // A word that belongs to no term must be all digits or all lower-case letters, the two
        // kinds of run read_terms passes through. Letters become capitals again: "eco" gives
        // "ECO". A mixture such as "a1" is refused.
        const std::string_view word = words[at++];
        if (word.empty()) return false;
        const bool digits = is_digit(word[0]);
        for (const char c : word) {
            if (digits ? !is_digit(c) : !is_lower(c)) return false;
            chinese += digits ? c : static_cast<char>(c - 'a' + 'A');
        }
    }
    return true;
}

// The term of a role whose ASCII is the parts from `at` on, the longest; null when none is.
const Term* part_term(const std::vector<std::string_view>& parts, std::size_t at, Role role) {
    const Term* best = nullptr;
    std::size_t best_count = 0;
    for (const Term& term : kTerms) {
        if (term.role != role) continue;
        const std::vector<std::string_view> own = split(term.ascii, '.');
        // A part must be left for the words.
        if (own.size() <= best_count || at + own.size() >= parts.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < own.size() && same; ++k) same = own[k] == parts[at + k];
        if (same) {
            best = &term;
            best_count = own.size();
        }
    }
    return best;
}

// The ASCII name written back into Chinese by the parts; nullopt when it cannot be.
std::optional<std::string> write_name(std::string_view ascii) {
    const std::vector<std::string_view> parts = split(ascii, '.');
    // Refuses an empty name, doubled dots and a dot at either end, so the code below can index
    // into each part.
    for (const std::string_view part : parts)
        if (part.empty()) return std::nullopt;
    std::size_t at = 0;
    std::string head;
    unsigned scope = kWhole;
    const ModuleSide* module_side = nullptr;
    // A lone part is left to the words, even one starting with "module", because a module's name
    // needs something after its number.
    if (starts_with(parts[0], kModuleAscii) && parts.size() > 1) {
        const std::string_view number = parts[0].substr(kModuleAscii.size());
        // The same limits as in read_name: one to four digits, no leading zero.
        if (number.empty() || number.size() > 4 || number[0] == '0') return std::nullopt;
        for (const char c : number)
            if (!is_digit(c)) return std::nullopt;
        head = std::string(kModule) + std::string(number) + "-";
        scope = kInModule;
        at = 1;
        // A side is recognised only if another part follows it, as the words must still come.
        for (const ModuleSide& side : kModuleSides)
            if (at + 1 < parts.size() && parts[at] == side.ascii) module_side = &side;
        if (module_side) ++at;
    } else if (parts.size() > 1) {
        // This group has no ASCII of its own, so it is assumed until the first part names another
        // one. "input.l1.voltage" keeps it, while "alarm.overload" switches to "整机告警位-". A name of
        // a single part gets no prefix at all: "update_time" becomes "更新时间".
        head = "整机数据-";
        for (const Group& group : kGroups)
            if (*group.ascii && parts[0] == group.ascii) {
                head = std::string(group.prefix) + group.repeated;
                at = 1;
            }
    }
    std::string rest;
    const Term* side = part_term(parts, at, Role::side);
    if (side) {
        rest += side->chinese;
        // A side can span two parts, as "battery.positive" does; a phase below takes exactly one.
        at += split(side->ascii, '.').size();
    }
    // Without a side before it "l1" is not looked up as a phase, which mirrors read_name.
    const Term* phase = side || module_side ? part_term(parts, at, Role::phase) : nullptr;
    if (phase) {
        rest += phase->chinese;
        ++at;
    }
    // Exactly one part must be left for the words. A surplus part, such as an unknown side, ends
    // the attempt here, before anything is written from the wrong part.
    if (at + 1 != parts.size() || !write_words(parts[at], scope, rest)) return std::nullopt;
    // The module side is written last because its form depends on the complete text after it.
    if (module_side) head += module_side_text(*module_side, rest);
    return head + rest;
}

}  // namespace

std::string ascii_name_of(std::string_view signal_name) {
    // Every cycle's metrics and page ask for the same few hundred names: each is read once. A
    // bound keeps names that come from elsewhere (a mistyped one) from growing it without end.
    constexpr std::size_t kMostKept = 4096;
    static std::mutex mutex;
    // std::less<> allows a lookup by string_view without building a string first.
    static std::map<std::string, std::string, std::less<>> kept;
    {
        // The lock is released before the name is read, so slow reads do not hold up other
        // threads. Two threads may then read the same name at once; both get the same result, and
        // emplace keeps the first.
        const std::lock_guard<std::mutex> lock(mutex);
        if (const auto found = kept.find(signal_name); found != kept.end()) return found->second;
    }
    // "模块1-逆变过载" reads as "module1.inverter.overload", but that writes back as "模块1-逆变模块过载", so
    // the result is cleared.
    std::string ascii = read_name(signal_name);
    // Only a name that reads back into itself is one: two names never share an ASCII one.
    if (!ascii.empty() && write_name(ascii) != std::optional<std::string>(signal_name)) ascii.clear();
    const std::lock_guard<std::mutex> lock(mutex);
    // Empty results are kept too, so an unreadable name is also worked out just once. When the map
    // is full nothing is evicted: further names are still answered, but read anew on each call.
    if (kept.size() < kMostKept) kept.emplace(signal_name, ascii);
    return ascii;
}

// Nothing is cached here; each call does both conversions.
std::optional<std::string> signal_of_ascii(std::string_view ascii_name) {
    std::optional<std::string> name = write_name(ascii_name);
    // The check catches spellings that lose something on the way: "input.1_2" writes "整机数据-输入12",
    // which reads back as "input.12", so it is refused.
    if (!name || read_name(*name) != ascii_name) return std::nullopt;
    return name;
}

}  // namespace pelhost
