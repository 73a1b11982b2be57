// pelmora-host --snmp-agentx: one unit as SNMP's UPS-MIB, served through the system's snmpd as
// an AgentX subagent of it (net-snmp's agent library), with the UPS-MIB's traps sent through
// snmpd's trap sinks. net-snmp is not thread-safe: every call into it is made on the agent's
// one thread, which learns the polling only through LiveState. The subagent starts before
// snmpd without failing, and connects again after snmpd restarts.
#pragma once

#include <memory>
#include <string>

#include "host/live/live_state.h"
#include "host/snmp/ups_mib.h"

namespace pelhost {

struct SnmpAgentConfig {
    std::string socket;  // the master's AgentX socket: unix:/PATH, /PATH or tcp:HOST:PORT
    int unit = 1;
    UpsIdentity identity;
    long runtime_low_s = 300;
};

class SnmpAgent {
public:
    SnmpAgent(const LiveState& live, SnmpAgentConfig config);
    ~SnmpAgent();
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;

    // Starts the agent's thread; false with `error` when it cannot. snmpd need not run yet.
    bool start(std::string& error);
    // Closes the session to snmpd and ends the thread; promptly, whatever snmpd does.
    void stop();

private:
    struct Engine;

    const LiveState& live_;
    SnmpAgentConfig config_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace pelhost
