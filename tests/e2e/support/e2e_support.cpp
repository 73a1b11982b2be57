/*
 * Builds the host and simulator command lines for the end-to-end tests and turns what those
 * programs print into values a test can compare. Host output is captured by run(), then split by
 * text_lines(), which feeds both json_lines() for standard output and final_counters() for
 * standard error. A reference document, polled once and cached, serves as the expected value for
 * other runs.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace e2e {

std::vector<std::string> host_command(const std::vector<std::string>& args) {
    // The default answer timeout: shorter ones let an answer delayed on a busy machine arrive
    // after its resend and be taken for the next request of the same shape.
    std::vector<std::string> argv = {kHost, "--interval", "50", "--timeout", "1000", "--status", "0"};
    // The caller's arguments go last, so a test can override a default: a later "--timeout 300"
    // wins over the 1000 above.
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-e2e-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and holds the
    // real path only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& text) const {
    const std::string where = file(name);
    // The temporary stream is closed at the end of this statement, so the file is flushed before a
    // child is given its path.
    std::ofstream(where, std::ios::binary) << text;
    return where;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<Json::Value> json_lines(const std::string& text) {
    std::vector<Json::Value> documents;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (const std::string& line : text_lines(text)) {
        Json::Value value;
        std::string errors;
        // A failed parse does not stop the loop, and an entry is still pushed, so the result keeps
        // one entry per line.
        EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &errors))
            << "not a JSON line: " << line.substr(0, 200) << "\n"
            << errors;
        documents.push_back(value);
    }
    return documents;
}

std::map<std::string, long> final_counters(const std::string& err) {
    std::map<std::string, long> counters;
    const auto lines = text_lines(err);
    // Searches backwards, because the last status line holds the final totals.
    const auto status = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
        return line.find(" sent, ") != std::string::npos || line.find(" (listening): ") != std::string::npos;
    });
    if (status == lines.rend()) return counters;
    // "pelmora-host: <port> unit <n>: 12 sent, 11 answered, ..., last answer ..."
    const std::string items = status->substr(status->find(": ", status->find(" unit ")) + 2) + ", ";
    // The ", " appended to items ends the last one as well, so it needs no case of its own.
    for (std::size_t from = 0, comma; (comma = items.find(", ", from)) != std::string::npos; from = comma + 2) {
        // "3 exceptions (last: exception 02 ...)": the count and its name.
        std::string item = items.substr(from, comma - from);
        item = item.substr(0, item.find(" ("));
        const auto space = item.find(' ');
        // Keeps only items whose digits run up to the first space: "2 CRC errors" gives "CRC
        // errors" = 2, while "last answer ..." is skipped.
        if (space == std::string::npos || item.find_first_not_of("0123456789") != space) continue;
        counters[item.substr(space + 1)] = std::stol(item.substr(0, space));
    }
    return counters;
}

Json::Value without_time(Json::Value document) {
    document.removeMember(kUpdateTime);
    return document;
}

const Json::Value& clean_document() {
    // The run happens on the first call only; a failed one is cached as null too.
    static const Json::Value document = [] {
        const Finished finished = run(host_command({"--cycles", "1"}));
        EXPECT_EQ(finished.exit_status, 0) << finished.err;
        const auto documents = json_lines(finished.out);
        return documents.size() == 1 ? without_time(documents[0]) : Json::Value();
    }();
    return document;
}

Simulator::Simulator(const std::vector<std::string>& args)
    : process([&] {
          std::vector<std::string> argv = {kSim};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }()) {
    if (process.wait_for_stdout_lines(1, Clock::now() + kWatchdog)) {
        const std::string line = process.out().substr(0, process.out().find('\n'));
        // "PTY /dev/pts/3" leaves "/dev/pts/3".
        if (line.rfind("PTY ", 0) == 0) path = line.substr(4);
    }
}

std::string until(const std::function<std::string()>& ask, const std::function<bool(const std::string&)>& holds) {
    const auto deadline = Clock::now() + kWatchdog;
    std::string got = ask();
    // The deadline is checked between asks, so the returned answer may still not hold.
    while (!holds(got) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got = ask();
    }
    return got;
}

void expect_bad_use(const std::vector<BadUse>& cases) {
    for (const BadUse& c : cases) {
        std::vector<std::string> args = {"--cycles", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished f = run(host_command(args));
        EXPECT_EQ(f.exit_status, 2) << c.error << "\n" << f.err;
        EXPECT_NE(f.err.find(c.error), std::string::npos) << f.err;
    }
}

}  // namespace e2e
