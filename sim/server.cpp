/*
 * Waits on a descriptor with poll and turns each arriving request into a timed answer. Both loops
 * hand a readable line to one routine, which receives the frame, asks the fault plan what to do
 * with it, builds the answer from the addressed unit's image and sends it in chunks. The moment
 * poll reported the request is passed along as the origin of the answer's deadlines. Failed writes
 * abandon the rest of that answer but not the loop, which ends on the stop flag or when poll can't
 * go on.
 */
#include "sim/server.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rtu/line_speed.h"
#include "sim/line/hex_log.h"

namespace upssim {
namespace {

// How long to wait for a hung-up line to come back before looking again.
constexpr auto kHangupRetry = std::chrono::milliseconds(20);
// Bounds how long a raised stop flag goes unnoticed on a quiet line when the signal did not
// interrupt poll itself.
constexpr int kPollTimeoutMs = 250;
// Longest sleep between looks at the stop flag while an answer waits for its time.
constexpr auto kStopCheck = std::chrono::milliseconds(50);

// Rounded up: a byte is never handed over before a wire could have delivered it.
Server::Clock::duration seconds(double value) {
    return std::chrono::ceil<Server::Clock::duration>(std::chrono::duration<double>(value));
}

}  // namespace

int Server::run(const volatile std::sig_atomic_t& stop) {
    while (stop == 0) {
        pollfd p{line_.fd(), POLLIN, 0};
        if (poll(&p, 1, kPollTimeoutMs) < 0) {
            if (errno == EINTR) continue;
            log_note(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        // Tested before the hang-up: poll can report both at once when a peer writes and then
        // closes, and the bytes it left are still read.
        if ((p.revents & POLLIN) != 0) {
            serve_request(Clock::now(), stop);
        } else if ((p.revents & POLLNVAL) != 0) {
            log_note("the line descriptor is no longer valid");
            return 1;
        } else if ((p.revents & (POLLHUP | POLLERR)) != 0) {
            // Only the change from open to closed discards output and reports; while the line
            // stays closed, later rounds just sleep.
            if (!hung_up_) {
                line_.discard_unread_output();
                if (verbose_) log_note("the peer has closed the line");
                print_report();
            }
            hung_up_ = true;
            // Until the peer reopens, poll would report the hang-up again at once.
            std::this_thread::sleep_for(kHangupRetry);
            continue;
        }
        // Reached after a request and also after a quiet timeout, since a poll without a hang-up
        // means that somebody has the line open.
        hung_up_ = false;
    }
    print_report();
    return 0;
}

int Server::run_tcp(TcpLine& tcp, const volatile std::sig_atomic_t& stop) {
    while (stop == 0) {
        // poll skips the first entry while no master is connected (fd -1).
        pollfd p[2] = {{tcp.fd(), POLLIN, 0}, {tcp.listener(), POLLIN, 0}};
        if (poll(p, 2, kPollTimeoutMs) < 0) {
            if (errno == EINTR) continue;
            log_note(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        // The connection first: a master that reconnects has closed its old one before.
        if (p[0].revents != 0) {
            // A closed connection also makes the descriptor ready, so readiness alone does not
            // mean that a request is waiting.
            if (tcp.peer_closed()) {
                end_connection(tcp, "the master has closed the connection");
            } else {
                serve_request(Clock::now(), stop);
                // serve_request can only raise the flag, as it has no access to the TcpLine; the
                // connection is closed here.
                if (drop_connection_)
                    end_connection(tcp, "connection dropped at request " + std::to_string(connection_requests_) +
                                            " of this master, unanswered");
            }
        }
        if ((p[1].revents & POLLIN) != 0) {
            std::string peer;
            const int fd = tcp.accept_waiting(peer);
            if (fd < 0) continue;
            // The second master is accepted and then closed. Left in the backlog it would keep the
            // listener readable, and poll would return at once every round.
            if (tcp.peer_present()) {
                ::close(fd);
                log_note("refused a second master from " + peer + ": one master at a time");
                continue;
            }
            tcp.adopt(fd);
            slave_.use_fd(fd);
            // Counted afresh for each master, while requests_ runs on, so the numbers the fault
            // plan sees do not restart with a connection.
            connection_requests_ = 0;
            drop_connection_ = false;
            if (verbose_) log_note("master connected from " + peer);
        }
    }
    print_report();
    return 0;
}

void Server::end_connection(TcpLine& tcp, const std::string& why) {
    tcp.hang_up();
    drop_connection_ = false;
    if (verbose_) log_note(why);
    print_report();
}

// Clearing after printing makes each line cover only the requests since the last one, and a second
// call with nothing new prints nothing. The flush lets a reader on a pipe see the line at once.
void Server::print_report() {
    if (!report_ || report_->requests() == 0) return;
    std::printf("%s\n", report_->line().c_str());
    std::fflush(stdout);
    report_->clear();
}

void Server::serve_request(Clock::time_point seen, const volatile std::sig_atomic_t& stop) {
    uint8_t buffer[MODBUS_RTU_MAX_ADU_LENGTH];
    const int length = slave_.receive(buffer);
    if (length < 0) {
        // Saved first, because building and writing the log line may itself change errno.
        const int error = errno;
        if (verbose_) log_note(std::string("no valid request: ") + modbus_strerror(error));
        if (error == EIO || error == ECONNRESET)
            std::this_thread::sleep_for(kHangupRetry);  // peer gone; the line may come back
        else
            line_.discard_pending_input();  // resynchronise on the next frame
        return;
    }
    if (length == 0) {
        if (verbose_) log_note("request for another unit ignored");
        return;
    }

    // Counts from 1. Invalid frames and requests for other units have returned already, so they do
    // not shift the numbers the plan decides on.
    const unsigned long number = ++requests_;
    // With the option at 3, the third request of a connection is neither answered nor entered in
    // the report, though it has used up a request number.
    if (plan_.options().drop_connection_after != 0 && ++connection_requests_ == plan_.options().drop_connection_after) {
        if (verbose_) log_bytes(number, "request", buffer, static_cast<size_t>(length), "connection dropped");
        drop_connection_ = true;
        return;
    }
    if (report_) report_->request_seen(seen);
    const std::vector<uint8_t> request(buffer, buffer + length);
    const FaultDecision decision = plan_.decide(number, buffer, length);
    if (verbose_) log_bytes(number, "request", buffer, request.size(), decision.describe());

    // A dropped request is one the UPS never heard: it is not carried out either.
    std::vector<uint8_t> answer;
    // A forced exception bypasses image_for, so the image is neither read nor moved on by its
    // scenario. A broadcast gets no exception, since Modbus slaves do not answer unit 0.
    if (!decision.drop) {
        const bool broadcast = buffer[0] == 0;
        if (decision.exception_code != 0)
            answer = broadcast ? std::vector<uint8_t>{} : slave_.reply_exception(buffer, decision.exception_code);
        else
            answer = slave_.reply(buffer, length, image_for(buffer[0]).mapping());
    }

    // On a line set otherwise at the master's end, the answer reaches it as garbage.
    if (!answer.empty() && own_settings_) {
        const auto master = line_.master_settings();
        // Runs before the output is shaped, so the pacing counts the garbled bytes, whose number
        // may differ from the original answer's.
        if (master && *master != *own_settings_) {
            answer = as_read_at(answer, *own_settings_, *master);
            if (verbose_)
                log_note("the master's end is set to " + std::to_string(master->baud) + " Bd " +
                         norv::framing_name(master->framing) + ": the answer reaches it as " +
                         std::to_string(answer.size()) + " bytes of garbage");
        }
    }

    if (!line_.peer_present()) {
        if (verbose_) log_note("answer discarded: nobody has the line open");
        return;
    }
    // The echo is heard while the request is on the wire; everything else follows it.
    Clock::time_point echo_from = seen;
    Clock::time_point answer_from = seen;
    // With 1 ms a character, an 8-byte request and a 20 ms turnaround, the answer starts 28 ms
    // plus the frame gap after `seen`. A delayed answer takes delay_ms in place of the 20, and
    // does so even when unpaced.
    if (timing_.pace) answer_from += characters(request.size()) + seconds(norv::frame_gap(timing_.char_time_s));
    answer_from += std::chrono::milliseconds(decision.delay ? timing_.delay_ms
                                             : timing_.pace ? timing_.turnaround_ms
                                                            : 0);
    // Noted now because the next line moves the answer away.
    const bool answering = !answer.empty();
    for (const Chunk& chunk : shape_output(decision, plan_.options(), request, std::move(answer), split_pause_us_)) {
        if (!write_chunk(chunk, chunk.echo ? echo_from : answer_from, stop)) return;
        if (verbose_) log_bytes(number, chunk.label, chunk.bytes.data(), chunk.bytes.size());
    }
    if (report_ && answering) report_->answer_sent(Clock::now());
}

// An unknown unit, such as broadcast 0, falls back to the first entry, so the list must not be
// empty. If two entries share a number, the later one wins.
RegisterImage& Server::image_for(int unit) {
    ServedUnit* served = &units_.front();
    for (ServedUnit& candidate : units_)
        if (candidate.unit == unit) served = &candidate;
    if (served->scenario)
        served->scenario->apply(std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
    return *served->image;
}

// Zero when unpaced, which makes every byte of a chunk due as soon as the chunk starts.
Server::Clock::duration Server::characters(size_t count) const {
    if (!timing_.pace) return Clock::duration::zero();
    return seconds(static_cast<double>(count) * timing_.char_time_s);
}

// Sends whatever is due, then sleeps until the next byte is. With 1 ms a character and three
// bytes, waking 2.5 ms after the start sends two bytes together and then waits for the 3 ms mark.
// Sleeps are cut to kStopCheck so that a stop is noticed.
bool Server::write_chunk(const Chunk& chunk, Clock::time_point& from, const volatile std::sig_atomic_t& stop) {
    const Clock::time_point start = from + std::chrono::microseconds(chunk.pause_before_us);
    const size_t length = chunk.bytes.size();
    size_t sent = 0;
    while (sent < length) {
        // Deadlines count from the piece's start, so a sleep that overruns is never added up.
        const Clock::time_point now = Clock::now();
        size_t due = sent;
        while (due < length && start + characters(due + 1) <= now) ++due;
        if (due > sent) {
            if (!write_now(chunk.bytes.data() + sent, due - sent, stop)) return false;
            sent = due;
            continue;
        }
        if (stop != 0) return false;
        const Clock::time_point next = start + characters(sent + 1);
        std::this_thread::sleep_for(std::min<Clock::duration>(next - now, kStopCheck));
    }
    // Paced, the next chunk counts from the nominal end, so lateness does not build up from chunk
    // to chunk. Unpaced, it counts from the real end of this one.
    from = timing_.pace ? start + characters(length) : std::max(start, Clock::now());
    return true;
}

// Carries on after a partial write. An interrupted write is retried unless stop is set; then it
// fails without a log line, because the server is shutting down.
bool Server::write_now(const uint8_t* bytes, size_t length, const volatile std::sig_atomic_t& stop) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(line_.fd(), bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR && stop == 0) continue;
            if (verbose_ && errno != EINTR) log_note(std::string("write failed: ") + std::strerror(errno));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace upssim
