// NUT's network protocol as upsd speaks it, one request line at a time, for the units the
// live state holds: the answers, their error tokens, the logins and the FSD latch. Nothing is
// writable. No sockets here (nut_server.cpp has them): the network thread alone calls in.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/live/live_state.h"
#include "host/nut/nut_users.h"
#include "host/nut/nut_variables.h"

namespace pelhost {

struct NutConfig {
    std::string name = "pelmora";  // the UPS's; with several units NAME-N for unit N
    NutUnitInfo info;
    std::optional<NutUsers> users;  // none: nobody may LOGIN
    AsciiNamer namer;
    // Data older than this, or a lost link, is stale: upsd's default. A poll interval longer
    // than a third of it stretches it to three intervals.
    std::chrono::milliseconds max_age{15000};
};

// One connection's state, as the protocol sees it.
struct NutClient {
    std::string address;  // the peer's, for LIST CLIENT
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::string login;  // the UPS it did LOGIN to; empty: none
    bool done = false;  // LOGOUT: close once the answer is out
};

// device.mfr and device.model from the settings' "mfr" and "model" texts (printable ASCII, at
// most 64 characters); false with `error` for any other value.
bool nut_device_info(const Json::Value& settings, NutUnitInfo& info, std::string& error);

class NutProtocol {
public:
    NutProtocol(const LiveState& live, NutConfig config);

    // The answer to one request line (without its newline), every line of it ending in "\n".
    std::string answer(NutClient& client, std::string_view line);
    // The connection closed: its login ends.
    void gone(NutClient& client);

    // The UPS names served, in unit order.
    std::vector<std::string> names() const;
    std::size_t logins(const std::string& ups) const;

private:
    struct Ups {
        std::string name;
        int unit;
        bool fsd = false;
    };
    struct Cached {
        std::uint64_t serial = 0;
        bool document = false;
        std::vector<NutVariable> variables;
    };
    // A unit's variables as they stand, or the error token that stands for them (DATA-STALE).
    struct Reading {
        const std::vector<NutVariable>* variables = nullptr;
        std::string error;
    };

    Ups* find(const std::string& name);
    Reading read(Ups& ups);
    std::string status_value(const Ups& ups, const std::string& value) const;

    std::string get(NutClient& client, const std::vector<std::string>& args);
    std::string list(const std::vector<std::string>& args);
    std::string login(NutClient& client, const std::vector<std::string>& args);
    std::string primary(NutClient& client, const std::vector<std::string>& args, const char* granted);
    std::string fsd(NutClient& client, const std::vector<std::string>& args);
    std::string set(NutClient& client, const std::vector<std::string>& args);
    std::string instcmd(const std::vector<std::string>& args);
    bool allowed(const NutClient& client, NutUsers::Action action) const;

    const LiveState& live_;
    NutConfig config_;
    std::vector<Ups> ups_;
    std::map<int, Cached> cache_;
    std::list<const NutClient*> logged_in_;
};

}  // namespace pelhost
