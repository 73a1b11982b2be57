/*
 * Answers NUT requests from the live state's data. answer splits a line into words, serves the
 * commands that need no account directly or through get and list, and passes the others on only
 * once a username and a password are stored. Handlers that depend on a unit's data go through
 * read, which refuses stale data and otherwise hands out variables cached per unit. Logins and the
 * forced shutdown flag live in this object rather than in the live state. Logged-in clients are
 * held as bare pointers, so gone has to be called before a client object is destroyed.
 */
#include "host/nut/nut_protocol.h"

#include <strings.h>

#include <algorithm>

#include "host/base/say.h"
#include "host/nut/nut_words.h"

namespace pelhost {

namespace {

// Shared by VER, NETVER, PROTVER and server.info, so that they agree.
constexpr const char* kProtocolVersion = "1.3";

// Commands, subcommands and variable names are matched without regard to case.
bool is(const std::string& word, const char* name) { return ::strcasecmp(word.c_str(), name) == 0; }

// Adds the line's end too: err("UNKNOWN-UPS") is the complete answer "ERR UNKNOWN-UPS\n".
std::string err(const char* token) { return std::string("ERR ") + token + "\n"; }

// The descriptions upsd would give for the standard names served here.
// clang-format off
constexpr std::pair<const char*, const char*> kDescriptions[] = {
    {"ambient.temperature", "Ambient temperature (degrees C)"},
    {"battery.charge", "Battery charge (percent)"},
    {"battery.charger.status", "Status of the battery charger"},
    {"battery.current", "Battery current (A)"},
    {"battery.runtime", "Battery runtime (seconds)"},
    {"battery.runtime.low", "Remaining battery runtime when UPS switches to LB (seconds)"},
    {"battery.temperature", "Battery temperature (degrees C)"},
    {"battery.voltage", "Battery voltage (V)"},
    {"device.mfr", "Device manufacturer"},
    {"device.model", "Device model"},
    {"device.type", "Device type (ups, pdu, scd, psu)"},
    {"driver.name", "Driver name"},
    {"driver.version", "Driver version (NUT release)"},
    {"input.frequency", "Input line frequency (Hz)"},
    {"input.phases", "Input phases"},
    {"input.voltage", "Input voltage (V)"},
    {"output.current", "Output current (A)"},
    {"output.frequency", "Output frequency (Hz)"},
    {"output.phases", "Output phases"},
    {"output.voltage", "Output voltage (V)"},
    {"ups.alarm", "UPS alarms"},
    {"ups.load", "Load on UPS (percent)"},
    {"ups.power", "Current value of apparent power (Volt-Amps)"},
    {"ups.realpower", "Current value of real power (Watts)"},
    {"ups.status", "UPS status"},
    {"ups.temperature", "UPS temperature (degrees C)"},
};
// clang-format on

const NutVariable* find_variable(const std::vector<NutVariable>& variables, const std::string& name) {
    // The result points into the vector passed in, so it holds only while that vector is
    // unchanged; null means no such variable.
    const auto found = std::find_if(variables.begin(), variables.end(), [&name](const NutVariable& variable) {
        return ::strcasecmp(variable.name.c_str(), name.c_str()) == 0;
    });
    return found == variables.end() ? nullptr : &*found;
}

}  // namespace

// A key that is absent leaves its field in `info` as it was. "mfr" is checked and stored before
// "model", so when "model" is refused, `info` may already hold the new manufacturer.
bool nut_device_info(const Json::Value& settings, NutUnitInfo& info, std::string& error) {
    for (const auto& [key, slot] : {std::pair<const char*, std::string*>{"mfr", &info.mfr}, {"model", &info.model}}) {
        if (!settings.isObject() || !settings.isMember(key)) continue;
        const Json::Value& value = settings[key];
        // asString() makes a new string each call: the text is taken once, and its own
        // begin and end are walked.
        const std::string text = value.isString() ? value.asString() : std::string();
        // Accepts bytes 0x20 to 0x7E. A value that is not a string has become an empty text above
        // and fails here with the same error. The cast makes the comparison independent of whether
        // char is signed, so the bytes of a UTF-8 letter, 0x80 and up, are refused.
        const bool printable = !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
        });
        if (!printable) {
            error = std::string("settings: \"") + key +
                    "\" must be a text of printable ASCII, at most 64 characters (NUT's values are ASCII)";
            return false;
        }
        *slot = text;
    }
    return true;
}

// The units are taken once, here: one that appears in the live state later is not served. With the
// default name, a single unit is "pelmora", while units 1 and 2 are "pelmora-1" and "pelmora-2".
// As ups_ does not change size afterwards, the pointers find returns stay valid.
NutProtocol::NutProtocol(const LiveState& live, NutConfig config) : live_(live), config_(std::move(config)) {
    const std::vector<int> units = live_.units();
    for (const int unit : units)
        ups_.push_back({units.size() == 1 ? config_.name : config_.name + "-" + std::to_string(unit), unit});
}

std::vector<std::string> NutProtocol::names() const {
    std::vector<std::string> list;
    for (const Ups& ups : ups_) list.push_back(ups.name);
    return list;
}

// A client that sent LOGOUT still counts until gone is called for it. Clients without a login hold
// an empty name and match no UPS name.
std::size_t NutProtocol::logins(const std::string& ups) const {
    return static_cast<std::size_t>(std::count_if(logged_in_.begin(), logged_in_.end(), [&ups](const NutClient* c) {
        return ::strcasecmp(c->login.c_str(), ups.c_str()) == 0;
    }));
}

NutProtocol::Ups* NutProtocol::find(const std::string& name) {
    const auto found = std::find_if(ups_.begin(), ups_.end(), [&name](const Ups& ups) {
        return ::strcasecmp(ups.name.c_str(), name.c_str()) == 0;
    });
    return found == ups_.end() ? nullptr : &*found;
}

// Exactly one of the two fields of the result is filled, and callers test `variables` before using
// it. The pointer leads into cache_, where a later read of the same unit may replace the contents,
// so it is meant for the current request only.
NutProtocol::Reading NutProtocol::read(Ups& ups) {
    const auto now = std::chrono::steady_clock::now();
    const auto state = live_.unit_state(ups.unit);
    const LinkReading link = live_.link(ups.unit, now);
    Reading reading;
    if (!state) {
        reading.error = "DATA-STALE";
        return reading;
    }
    // Lost, read before the latest loss, or too old: what the values say may no longer hold.
    const auto since = state->last_cycle.value_or(live_.started());
    // With no cycle completed yet, the age counts from the start of the live state, which gives a
    // new unit max_age to deliver its first. At the default of 15 s, an age of exactly 15 s still
    // passes this test.
    if (link.stale(state->last_cycle) || now - since > config_.max_age) {
        reading.error = "DATA-STALE";
        return reading;
    }
    Cached& cached = cache_[ups.unit];
    const bool has_document = state->values != nullptr;
    // The variables are rebuilt only when the cycle serial moves or a document appears or goes
    // away, so several requests within one cycle share one conversion. An empty list is always
    // rebuilt, which also covers the first use, when the map has just made the entry.
    if (cached.variables.empty() || cached.serial != state->cycle_serial || cached.document != has_document) {
        cached.variables = nut_variables(state->values.get(), config_.info, config_.namer);
        cached.serial = state->cycle_serial;
        cached.document = has_document;
    }
    reading.variables = &cached.variables;
    return reading;
}

// A forced shutdown comes first in the status, as upsd puts it.
std::string NutProtocol::status_value(const Ups& ups, const std::string& value) const {
    // "OL" becomes "FSD OL"; an empty status becomes "FSD" without a trailing space.
    if (!ups.fsd) return value;
    return value.empty() ? "FSD" : "FSD " + value;
}

// The stored username and password are checked here, at each action, and not when they are sent.
// Without configured users everything is denied. The tests before allows() also guard the
// dereferences.
bool NutProtocol::allowed(const NutClient& client, NutUsers::Action action) const {
    return config_.users && client.username && client.password &&
           config_.users->allows(*client.username, *client.password, action);
}

std::string NutProtocol::answer(NutClient& client, std::string_view line) {
    // No result means the line could not be split into words; an empty result is a line without
    // words. They get different errors.
    const auto parsed = split_words(line);
    if (!parsed) return err("INVALID-ARGUMENT");
    const std::vector<std::string>& words = *parsed;
    if (words.empty()) return err("UNKNOWN-COMMAND");
    const std::string& command = words.front();
    // The command itself is left out, so args[0] is the first word after it in every handler.
    const std::vector<std::string> args(words.begin() + 1, words.end());

    if (is(command, "VER")) {
        if (!args.empty()) return err("INVALID-ARGUMENT");
        return "pelmora-host " + config_.info.driver_version + " - NUT network protocol " + kProtocolVersion + "\n";
    }
    if (is(command, "NETVER") || is(command, "PROTVER")) {
        if (!args.empty()) return err("INVALID-ARGUMENT");
        return std::string(kProtocolVersion) + "\n";
    }
    if (is(command, "HELP")) {
        if (!args.empty()) return err("INVALID-ARGUMENT");
        return "Commands: HELP VER GET LIST SET INSTCMD LOGIN LOGOUT USERNAME PASSWORD STARTTLS\n";
    }
    // No TLS here: the clients go on in plain text.
    if (is(command, "STARTTLS")) return err("FEATURE-NOT-CONFIGURED");
    if (is(command, "GET")) return get(client, args);
    if (is(command, "LIST")) return list(args);
    if (is(command, "USERNAME") || is(command, "PASSWORD")) {
        // Each can be set once per connection, and nothing here clears it. "OK" says only that the
        // text was stored: a wrong password shows later as ACCESS-DENIED.
        if (args.size() != 1) return err("INVALID-ARGUMENT");
        const bool username = is(command, "USERNAME");
        auto& slot = username ? client.username : client.password;
        if (slot) return err(username ? "ALREADY-SET-USERNAME" : "ALREADY-SET-PASSWORD");
        slot = args.front();
        return "OK\n";
    }
    if (is(command, "LOGOUT")) {
        if (!args.empty()) return err("INVALID-ARGUMENT");
        // Only marks the connection; the login stays in logged_in_ until gone removes it.
        client.done = true;
        return "OK Goodbye\n";
    }
    // The rest need a username and a password first, whether or not they will be granted.
    const bool needs_user = is(command, "LOGIN") || is(command, "PRIMARY") || is(command, "MASTER") ||
                            is(command, "FSD") || is(command, "SET") || is(command, "INSTCMD");
    // Comes before the account checks, so an unknown command is named as such even to a client
    // that has sent no username.
    if (!needs_user) return err("UNKNOWN-COMMAND");
    if (!client.username) return err("USERNAME-REQUIRED");
    if (!client.password) return err("PASSWORD-REQUIRED");
    if (is(command, "LOGIN")) return login(client, args);
    // PRIMARY and MASTER ask for the same right and differ only in the wording of the answer.
    if (is(command, "PRIMARY")) return primary(client, args, "OK PRIMARY-GRANTED\n");
    if (is(command, "MASTER")) return primary(client, args, "OK MASTER-GRANTED\n");
    if (is(command, "FSD")) return fsd(client, args);
    if (is(command, "SET")) return set(client, args);
    // Only INSTCMD is left at this point. A command added to needs_user needs its own branch
    // above, or it would end up here.
    return instcmd(args);
}

// The number of words needed grows on the way down: TRACKING stands alone, UPSDESC and NUMLOGINS
// take a UPS, and the rest take a UPS and a name. Each check has to precede the first use of the
// matching args element.
std::string NutProtocol::get(NutClient&, const std::vector<std::string>& args) {
    if (args.empty()) return err("INVALID-ARGUMENT");
    const std::string& what = args[0];
    if (is(what, "TRACKING")) return args.size() < 2 ? "OFF\n" : err("FEATURE-NOT-CONFIGURED");
    if (args.size() < 2) return err("INVALID-ARGUMENT");
    const std::string& name = args[1];
    if (is(what, "UPSDESC")) {
        Ups* ups = find(name);
        if (!ups) return err("UNKNOWN-UPS");
        return "UPSDESC " + name + " " + quoted("pelmora-host unit " + std::to_string(ups->unit)) + "\n";
    }
    if (is(what, "NUMLOGINS")) {
        Ups* ups = find(name);
        if (!ups) return err("UNKNOWN-UPS");
        // Read only for its staleness check: the count itself comes from logged_in_. UPSDESC above
        // has no such check and answers for a stale unit too.
        const Reading reading = read(*ups);
        if (!reading.variables) return err(reading.error.c_str());
        return "NUMLOGINS " + name + " " + std::to_string(logins(ups->name)) + "\n";
    }
    if (args.size() < 3) return err("INVALID-ARGUMENT");
    const std::string& var = args[2];
    // Handled ahead of the unit's data because these values come from the configuration, so stale
    // data does not hold them back.
    if (is(what, "VAR") && ::strncasecmp(var.c_str(), "server.", 7) == 0) {
        if (is(var, "server.info"))
            return "VAR " + name + " server.info " +
                   quoted("pelmora-host " + config_.info.driver_version + " - NUT network protocol " +
                          kProtocolVersion) +
                   "\n";
        if (is(var, "server.version"))
            return "VAR " + name + " server.version " + quoted(config_.info.driver_version) + "\n";
        return err("VAR-NOT-SUPPORTED");
    }
    const bool known = is(what, "VAR") || is(what, "TYPE") || is(what, "DESC") || is(what, "CMDDESC");
    if (!known) return err("INVALID-ARGUMENT");
    Ups* ups = find(name);
    if (!ups) return err("UNKNOWN-UPS");
    // Stale data refuses TYPE, DESC and CMDDESC as well as VAR.
    const Reading reading = read(*ups);
    if (!reading.variables) return err(reading.error.c_str());
    // Names of no variable or command are echoed only as one word of printable ASCII: an
    // answer line is never broken by what a client sent.
    const bool one_word = !var.empty() && std::all_of(var.begin(), var.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    // VAR and TYPE need no such check: their name is echoed only after it has matched a served
    // variable.
    if ((is(what, "CMDDESC") || is(what, "DESC")) && !one_word) return err("INVALID-ARGUMENT");
    if (is(what, "CMDDESC")) return "CMDDESC " + name + " " + var + " \"Description unavailable\"\n";
    if (is(what, "DESC")) {
        // The table is searched, not the unit's variables, so a name the unit does not serve still
        // gets an answer here and not an error.
        for (const auto& [known_name, text] : kDescriptions)
            if (is(var, known_name)) return "DESC " + name + " " + var + " " + quoted(text) + "\n";
        return "DESC " + name + " " + var + " \"Description unavailable\"\n";
    }
    const NutVariable* variable = find_variable(*reading.variables, var);
    if (!variable) return err("VAR-NOT-SUPPORTED");
    // Read-only values of no declared kind: upsd calls every such one a number.
    if (is(what, "TYPE")) return "TYPE " + name + " " + var + " NUMBER\n";
    // The flag is added while answering and is not part of the cached variables, so a forced
    // shutdown shows at once without a new cycle.
    const std::string value = is(variable->name, "ups.status") ? status_value(*ups, variable->value) : variable->value;
    // The UPS and the variable are echoed as the client spelled them: a request for "UPS.Status"
    // is answered with "UPS.Status".
    return "VAR " + name + " " + var + " " + quoted(value) + "\n";
}

std::string NutProtocol::list(const std::vector<std::string>& args) {
    if (args.empty()) return err("INVALID-ARGUMENT");
    const std::string& what = args[0];
    if (is(what, "UPS")) {
        std::string out = "BEGIN LIST UPS\n";
        for (const Ups& ups : ups_)
            out += "UPS " + ups.name + " " + quoted("pelmora-host unit " + std::to_string(ups.unit)) + "\n";
        return out + "END LIST UPS\n";
    }
    if (args.size() < 2) return err("INVALID-ARGUMENT");
    const std::string& name = args[1];
    const bool by_ups = is(what, "VAR") || is(what, "RW") || is(what, "CMD") || is(what, "CLIENT");
    const bool by_var = is(what, "ENUM") || is(what, "RANGE");
    // VAR, RW, CMD and CLIENT need only the UPS, ENUM and RANGE a variable too: "LIST ENUM
    // pelmora" has two words after LIST and is refused here, before args[2] is touched.
    if (!by_ups && (!by_var || args.size() < 3)) return err("INVALID-ARGUMENT");
    Ups* ups = find(name);
    if (!ups) return err("UNKNOWN-UPS");
    // Answered before the data is read, so the clients of a stale unit can still be listed.
    if (is(what, "CLIENT")) {
        std::string out = "BEGIN LIST CLIENT " + name + "\n";
        for (const NutClient* client : logged_in_)
            if (::strcasecmp(client->login.c_str(), ups->name.c_str()) == 0)
                out += "CLIENT " + ups->name + " " + client->address + "\n";
        return out + "END LIST CLIENT " + name + "\n";
    }
    const Reading reading = read(*ups);
    if (!reading.variables) return err(reading.error.c_str());
    if (by_var) {
        const std::string& var = args[2];
        if (!find_variable(*reading.variables, var)) return err("VAR-NOT-SUPPORTED");
        // Nothing is writable: no variable has a list of values or a range to choose from.
        const std::string query = (is(what, "ENUM") ? "ENUM " : "RANGE ") + name + " " + var;
        return "BEGIN LIST " + query + "\nEND LIST " + query + "\n";
    }
    // Built once so that the BEGIN and END lines carry the same words. RW and CMD produce these
    // two lines with nothing between them.
    const std::string query = (is(what, "VAR") ? "VAR " : is(what, "RW") ? "RW " : "CMD ") + name;
    std::string out = "BEGIN LIST " + query + "\n";
    if (is(what, "VAR"))
        for (const NutVariable& variable : *reading.variables) {
            const std::string value =
                variable.name == "ups.status" ? status_value(*ups, variable.value) : variable.value;
            out += "VAR " + name + " " + variable.name + " " + quoted(value) + "\n";
        }
    return out + "END LIST " + query + "\n";
}

// One login per connection, to one UPS. Stale data does not prevent it, as read is not called. An
// unknown name is reported before the user's rights are looked at.
std::string NutProtocol::login(NutClient& client, const std::vector<std::string>& args) {
    if (args.size() != 1) return err("INVALID-ARGUMENT");
    if (!client.login.empty()) return err("ALREADY-LOGGED-IN");
    Ups* ups = find(args[0]);
    if (!ups) return err("UNKNOWN-UPS");
    if (!allowed(client, NutUsers::Action::login)) return err("ACCESS-DENIED");
    // Stores the name as configured, not as the client typed it, so LIST CLIENT and NUMLOGINS find
    // it under the served name.
    client.login = ups->name;
    logged_in_.push_back(&client);
    return "OK\n";
}

// Changes nothing, neither in the client nor in the UPS: fsd checks its own right and does not ask
// whether this was granted. A LOGIN beforehand is not required either.
std::string NutProtocol::primary(NutClient& client, const std::vector<std::string>& args, const char* granted) {
    if (args.size() != 1) return err("INVALID-ARGUMENT");
    if (!find(args[0])) return err("UNKNOWN-UPS");
    if (!allowed(client, NutUsers::Action::primary)) return err("ACCESS-DENIED");
    return granted;
}

std::string NutProtocol::fsd(NutClient& client, const std::vector<std::string>& args) {
    if (args.size() != 1) return err("INVALID-ARGUMENT");
    Ups* ups = find(args[0]);
    if (!ups) return err("UNKNOWN-UPS");
    if (!allowed(client, NutUsers::Action::fsd)) return err("ACCESS-DENIED");
    // Only the first request is logged; repeats get the same OK. The username can be dereferenced
    // because allowed has found it set.
    if (!ups->fsd)
        say("NUT: " + *client.username + "@" + client.address + " set forced shutdown (FSD) on " + ups->name);
    // Nothing in this class resets the flag, so the status starts with FSD for as long as this
    // object lives, whatever the unit reports later.
    ups->fsd = true;
    return "OK FSD-SET\n";
}

// Ends in an error on every path, and the order of the checks decides which: READONLY is reached
// only with a known UPS, fresh data, the right to set and an existing variable. The four words are
// VAR, the UPS, the variable and the value.
std::string NutProtocol::set(NutClient& client, const std::vector<std::string>& args) {
    if (args.size() < 4 || !is(args[0], "VAR")) return err("INVALID-ARGUMENT");
    Ups* ups = find(args[1]);
    if (!ups) return err("UNKNOWN-UPS");
    const Reading reading = read(*ups);
    if (!reading.variables) return err(reading.error.c_str());
    if (!allowed(client, NutUsers::Action::set)) return err("ACCESS-DENIED");
    if (!find_variable(*reading.variables, args[2])) return err("VAR-NOT-SUPPORTED");
    return err("READONLY");
}

// The user's rights play no part, as the answer is a refusal either way. An unknown UPS or stale
// data is reported before the missing command.
std::string NutProtocol::instcmd(const std::vector<std::string>& args) {
    if (args.size() < 2) return err("INVALID-ARGUMENT");
    Ups* ups = find(args[0]);
    if (!ups) return err("UNKNOWN-UPS");
    const Reading reading = read(*ups);
    if (!reading.variables) return err(reading.error.c_str());
    // The UPS has no instant commands here.
    return err("CMD-NOT-SUPPORTED");
}

// Removes by address and does nothing for a client that never logged in, so it can be called for
// every connection that closes.
void NutProtocol::gone(NutClient& client) { logged_in_.remove(&client); }

}  // namespace pelhost
