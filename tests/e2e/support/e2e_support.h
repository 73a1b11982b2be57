// Shared pieces of the end-to-end tests: where the programs are, a scratch directory, the
// JSON lines of standard output and the numbers of the final status line.
#pragma once

#include <json/value.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"

namespace e2e {

inline const std::string kHost = PELMORA_HOST;
inline const std::string kSim = PELMORA_UPSSIM;

// The document's time stamp: the one member that differs between otherwise equal cycles.
inline const char* const kUpdateTime = "更新时间";

// Short tick and timeout keep the runs quick; they are not what the tests check.
std::vector<std::string> host_command(const std::vector<std::string>& args);

// A directory of its own for each test, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// Every line of `text` parsed as JSON; a line that does not parse fails the calling test.
std::vector<Json::Value> json_lines(const std::string& text);

std::vector<std::string> text_lines(const std::string& text);

// The counters of the last status line on stderr, by name: "sent", "answered", "timeouts",
// "CRC errors", "rejected", "exceptions", "garbage bytes", "resynced", "cycles" (listening:
// "requests", "answers", "taken", "skipped" in place of the first ones). Empty when there is none.
std::map<std::string, long> final_counters(const std::string& err);

// Asks until `holds` says yes, for at most kWatchdog; the last answer.
std::string until(const std::function<std::string()>& ask, const std::function<bool(const std::string&)>& holds);

// A run of the host that must be refused as bad use before anything is polled: `args`, and
// what standard error must say.
struct BadUse {
    std::vector<std::string> args;
    std::string error;
};

// Runs each case with --cycles 1 (a run that is not refused ends) and expects exit status 2
// and its words.
void expect_bad_use(const std::vector<BadUse>& cases);

// A simulator on a pseudo-terminal of its own, started with `args`; its path from the
// "PTY <path>" line it prints first (empty when it printed none in time).
struct Simulator {
    ChildProcess process;
    std::string path;

    explicit Simulator(const std::vector<std::string>& args = {});
};

// The document without its time stamp.
Json::Value without_time(Json::Value document);

// The document of the simulator's built-in image polled on a clean line, time stamp aside;
// null when that run failed.
const Json::Value& clean_document();

}  // namespace e2e
