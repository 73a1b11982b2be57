// pelmora-upssim: a Modbus RTU slave that answers the UPS's poll cycle and register writes,
// with faults on request, for the end-to-end tests and the demo.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sim/line/hex_log.h"
#include "sim/line/rtu_slave.h"
#include "sim/line/serial_line.h"
#include "sim/line/tcp_line.h"
#include "sim/model/default_image.h"
#include "sim/model/image_file.h"
#include "sim/model/register_image.h"
#include "sim/options.h"
#include "sim/scenario/faults.h"
#include "sim/scenario/scenario.h"
#include "sim/server.h"

namespace {

// Written by the signal handler and handed to the server's run loops; volatile sig_atomic_t is the
// type the language allows a handler to store to.
volatile std::sig_atomic_t g_stop = 0;

extern "C" void request_stop(int) { g_stop = 1; }

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked poll or write must return to the loop
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, writing to a connection the master has closed fails with EPIPE instead
    // of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// Exit status 2 stands for bad arguments or a bad image file; status 1, at the end of main, is for
// exceptions such as a port that cannot be opened.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "pelmora-upssim: %s (see --help)\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace upssim;
    install_signal_handlers();

    const ParseResult parsed = parse_options(argc, argv);
    // Errors are tested before help, so "--help" together with an unknown argument still ends with
    // status 2.
    if (!parsed.error.empty()) return usage_error(parsed.error);
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }

    try {
        // Every unit starts from the built-in image and the shared file, then its own file.
        std::vector<ImageEntry> shared;
        // The shared file is read once, before the loop, and its entries are then applied to each
        // unit's image.
        if (!options.image_path.empty()) {
            const ImageFileResult file = read_image_file(options.image_path);
            if (!file.error.empty()) {
                std::fprintf(stderr, "pelmora-upssim: image %s\n", file.error.c_str());
                return 2;
            }
            shared = file.entries;
        }
        const std::vector<int> unit_numbers = served_units(options);
        std::vector<ServedUnit> units;
        for (std::size_t i = 0; i < unit_numbers.size(); ++i) {
            // The image lives on the heap, so its address stays the same when `served` is moved
            // into the vector below. That matters because the scenario is constructed with a
            // reference to it.
            ServedUnit served{unit_numbers[i], std::make_unique<RegisterImage>(), nullptr};
            load_default_image(*served.image);
            // The default image describes a unit running alone. With --units 3,5,7 the count
            // becomes 3 in all three images and unit 3, the first listed, stays inverter master.
            // This comes before the files so that their entries can still override it.
            if (unit_numbers.size() > 1)
                load_parallel_image(*served.image, static_cast<int>(unit_numbers.size()), i == 0);
            // The cast loses nothing and the address suits set(), because parse_image has already
            // limited values to 0 to 65535 and addresses to the three tables.
            for (const ImageEntry& entry : shared) served.image->set(entry.address, static_cast<uint16_t>(entry.value));
            // Files given for the same unit are applied in command-line order, so where they share
            // an address the later one wins.
            for (const auto& [unit, path] : options.unit_images) {
                if (unit != served.unit) continue;
                const ImageFileResult file = read_image_file(path);
                if (!file.error.empty()) {
                    std::fprintf(stderr, "pelmora-upssim: image for unit %d %s\n", unit, file.error.c_str());
                    return 2;
                }
                for (const ImageEntry& entry : file.entries)
                    served.image->set(entry.address, static_cast<uint16_t>(entry.value));
            }
            // Built after all image entries are in place, so the scenario is constructed on the
            // unit's final starting values.
            if (!options.scenario.empty())
                served.scenario = std::make_unique<Scenario>(options.scenario, options.scenario_speed, *served.image,
                                                             options.mains_failure);
            units.push_back(std::move(served));
        }
        // The loop above skips files whose unit is not served, without opening them; this check
        // turns such an entry into an error.
        for (const auto& [unit, path] : options.unit_images)
            if (std::find(unit_numbers.begin(), unit_numbers.end(), unit) == unit_numbers.end()) {
                std::fprintf(stderr, "pelmora-upssim: --unit-image for unit %d, which is not served\n", unit);
                return 2;
            }

        const norv::Framing framing = options.faults.framing;
        const LineTiming timing{options.faults.pace, char_time_s(options), options.faults.turnaround_ms,
                                options.faults.delay_ms};
        if (!options.tcp.empty()) {
            TcpLine tcp = TcpLine::listen_on(options.tcp);
            // No master has connected yet, so tcp.fd() is -1 here. The address passed along is the
            // one actually bound.
            RtuSlave slave(tcp.fd(), tcp.address(), options.baud, unit_numbers);
            std::printf("TCP %s\n", tcp.address().c_str());
            // stdout is fully buffered when it is a pipe; without the flush, a program waiting for
            // this line to learn the port would not see it while the server runs.
            std::fflush(stdout);
            if (options.verbose)
                log_note("units " + std::to_string(unit_numbers.size()) + " from " +
                         std::to_string(unit_numbers.front()) + " on tcp " + tcp.address() +
                         (options.faults.pace ? ", paced at " + std::to_string(options.baud) + " Bd" : ""));
            // Declared after the line, the slave and the units it is given, so it is destroyed
            // before them.
            Server server(tcp, slave, units, FaultPlan(options.faults), split_pause_us(options), timing,
                          options.verbose);
            if (options.report_exchanges) server.report_exchanges();
            return server.run_tcp(tcp, g_stop);
        }
        // No --port means a pseudo-terminal; parse_options has already refused --port together
        // with --tcp.
        const bool own_pty = options.port.empty();
        SerialLine line = own_pty ? SerialLine::create_pty(options.baud, framing)
                                  : SerialLine::open_port(options.port, options.baud, framing);
        RtuSlave slave(line.fd(), line.path(), options.baud, unit_numbers);
        if (own_pty) {
            std::printf("PTY %s\n", line.path().c_str());
            std::fflush(stdout);
        }
        if (options.verbose)
            log_note("units " + std::to_string(unit_numbers.size()) + " from " + std::to_string(unit_numbers.front()) +
                     " on " + line.path() + " at " + std::to_string(options.baud) + " Bd " +
                     norv::framing_name(framing) + (options.faults.pace ? ", paced" : ""));

        Server server(line, slave, units, FaultPlan(options.faults), split_pause_us(options), timing, options.verbose);
        if (options.report_exchanges) server.report_exchanges();
        server.set_own_settings({options.baud, framing});
        return server.run(g_stop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelmora-upssim: %s\n", e.what());
        return 1;
    }
}
