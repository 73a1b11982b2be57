// A data device: one fixed-size record filled by polling, closed once per cycle
// (stamp, publish, evaluate alarms, store), plus the settings and the signal document.
#pragma once

#include <json/value.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "contract/spmodbus.h"
#include "plugin/device/line_queue.h"

namespace uni_data_detail {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}
static_assert(days_from_civil(1970, 1, 1) == 0 && days_from_civil(2000, 3, 1) == 11017, "civil days");

// Local wall-clock time in whole seconds: what boost's second_clock::local_time() gives, made
// from the same localtime_r fields, without its checked date constructor and the exceptions
// that come with it (several kilobytes of the plug-in's flash). A ptime counts ticks from
// boost's day 0, which is 2440588 days before 1970-01-01.
inline boost::posix_time::ptime local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) throw std::runtime_error("could not convert calendar time to local time");
    const int64_t day =
        2440588 + days_from_civil(int64_t{local.tm_year} + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                  static_cast<unsigned>(local.tm_mday));
    const int64_t seconds = day * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    using Rep = boost::posix_time::ptime::time_rep_type;
    return boost::posix_time::ptime(Rep(seconds * boost::posix_time::time_duration::ticks_per_second()));
}

// A setting value as text, or false when the JSON library could not convert it.
inline bool setting_text(const Json::Value& value, std::string& text) {
    if (!value.isConvertibleTo(Json::stringValue)) return false;
    text = value.asString();
    return true;
}

// atoi's reading of a mode (leading blanks, a sign, the digits up to the first other
// character; no digits give 0), but a value outside int is refused rather than wrapped, so
// every CPU reads the same mode.
inline bool parse_mode(const std::string& text, int& mode) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit) return false;
    }
    mode = static_cast<int>(negative ? -value : value);
    return true;
}

// Written with printf: it must not allocate, since it also reports allocation failures.
inline void log_failure(const char* where, const char* what) {
    std::printf("Pelmora: %s failed: %s\n", where, what);
    std::fflush(stdout);
}

// A cancelled thread's unwind reaches catch (...) too, as no C++ exception (nothing for
// std::current_exception); it must go on, or the process aborts. A thread cancelled inside a
// log line leaves standard output marked bad, and every later line of the process would be
// lost: the stream is made good again first.
inline bool cancelled_thread_unwinding() {
    if (std::current_exception()) return false;
    std::cout.clear();
    return true;
}

// Runs one entry's work so that nothing it throws reaches the controller: what failed is said
// on one line. False when it did not run to its end. A cancelled thread's unwind goes on
// through; what the work held is released by RAII.
template <typename Work>
bool guarded(const char* where, Work&& work) {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        log_failure(where, e.what());
    } catch (...) {
        if (cancelled_thread_unwinding()) throw;
        log_failure(where, "unknown exception");
    }
    return false;
}

inline void log_unusable(const std::string& where) {
    std::cout << "InitSetting: " << where << " is neither a text nor a number; ignored" << std::endl;
}

}  // namespace uni_data_detail

template <typename Record, typename Base, int DataIdV>
class UniDataDevice : public Base {
public:
    using Clock = boost::posix_time::ptime (*)();
    static constexpr int kRecordSize = static_cast<int>(sizeof(Record));
    // Closes that wait while another is being handed to the controller.
    static constexpr unsigned int kPendingCloses = 8;

    UniDataDevice() {
        std::memset(&data_, 0, sizeof(data_));
        std::memset(&closed_, 0, sizeof(closed_));
    }
    ~UniDataDevice() override = default;

    int InitSetting(const Json::Value& settings) override {
        int result = -1;
        uni_data_detail::guarded("InitSetting", [&] {
            store_device_id();
            if (settings.isObject()) {
                read_b_mode(settings);
                if (b_mode_ == 3) read_threshold_settings(settings);
            } else if (!settings.isNull()) {
                std::cout << "InitSetting: the settings are not a JSON object; ignored" << std::endl;
            }
            result = Base::InitSetting(settings);
        });
        return result;
    }

    // Closes a cycle: stamps the record, then hands it to the controller (publication, rules,
    // history) with no lock of the device held, since the controller may call straight back.
    // A close that comes while another is being handed over (a cache load from a sink, or
    // from another thread) waits in a short queue and goes out right after it, in order.
    void RoundDone() override {
        uni_data_detail::guarded("RoundDone", [&] {
            const bool on_line = line_.held_here();
            stamp_and_queue_close();
            if (on_line) {
                // Handed over once this thread has let go of the line.
                this->Reset();
                close_waiting_ = true;
                return;
            }
            run_on_line("RoundDone", {LineQueue::Kind::reset, 0, 0}, nullptr, 0, 0);
            hand_over_closes();
        });
    }

    using Base::LoadFromCache;
    bool LoadFromCache(const unsigned char* bytes, int size) override {
        if (size != kRecordSize || bytes == nullptr) return false;
        const bool loaded = uni_data_detail::guarded("LoadFromCache", [&] {
            std::lock_guard<std::mutex> lock(record_mutex_);
            std::memcpy(&data_, bytes, sizeof(data_));
        });
        if (!loaded) return false;
        // The data-ready flag is set with the stamp, under the same lock: nobody sees ready
        // data without its time.
        this->RoundDone();
        return true;
    }

    virtual void RunCheckThreshold() {}

    // Test seam: called by the thread handing closes over when it finds none left, before it
    // gives that role up (with the record lock held).
    void set_hand_over_seam(void (*seam)(void*), void* context) {
        hand_over_seam_ = seam;
        hand_over_seam_context_ = context;
    }

    // Test seam: where "now" comes from (local wall-clock time, whole seconds).
    void set_clock(Clock clock) { clock_ = clock ? clock : &uni_data_detail::local_now; }

    const Record& record() const { return data_; }
    int b_mode() const { return b_mode_; }
    const std::map<std::string, std::string>& threshold_map() const { return threshold_map_; }
    const std::map<std::string, std::string>& signal_name_map() const { return signal_name_map_; }

protected:
    void store_device_id() {
        std::lock_guard<std::mutex> lock(record_mutex_);
        const auto id = static_cast<uint32_t>(this->device_id_);
        unsigned char bytes[4] = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                  static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
        std::memcpy(&data_, bytes, sizeof(bytes));
    }

    // Does one piece of the line's work: here and now when the line is free (after what waited
    // before it), else it is left to the thread that holds the line, or, for a request, to the
    // end of the exchange the line awaits. Then does what may run and hands over a close made on
    // the line. Result: the task's own; `left` when it was left or ran behind others; `dropped`
    // when there was no room to leave it (then nothing of it is done).
    using LineRunner = int (*)(UniDataDevice& device, const LineQueue::Task& task, const unsigned char* data);
    int run_on_line(const char* where, LineQueue::Task task, const void* data, int left, int dropped) {
        LineQueue::Take take = LineQueue::Take::dropped;
        if (!uni_data_detail::guarded(where, [&] { take = line_.take_or_leave(task, data); })) return dropped;
        if (take == LineQueue::Take::dropped) {
            std::printf("%s: no room left to queue it for the line; dropped\n", where);
            std::fflush(stdout);
            return dropped;
        }
        if (take == LineQueue::Take::left) return left;
        // Only a cancelled thread's unwind gets past the guards below: what waits is ended.
        struct Holding {
            UniDataDevice& device;
            bool through = false;
            ~Holding() {
                if (!through) device.abandon_line();
            }
        } holding{*this};
        int result = left;
        if (take == LineQueue::Take::taken)
            uni_data_detail::guarded(where,
                                     [&] { result = run_line_task(task, static_cast<const unsigned char*>(data)); });
        LineQueue::Task next;
        unsigned char next_data[LineQueue::kBytes];
        while (line_.next_or_give_up(next, next_data))
            uni_data_detail::guarded(where, [&] { run_line_task(next, next_data); });
        holding.through = true;
        hand_over_waiting_close();
        return result;
    }

    // A request has gone out on the line (true), or the exchange it began is over (false):
    // requests that come meanwhile wait for it. Called by the line's holder.
    void set_exchange_awaited(bool awaited) { line_.set_awaiting(awaited); }

    // Where the outcome of the newest request is kept; `settle_request` ends request `number`'s
    // exchange and keeps its outcome there unless a newer request has come since.
    void set_request_outcome(LineQueue::Outcome outcome) { line_.set_outcome(outcome); }
    void settle_request(uint32_t number, int outcome) { line_.settle(number, outcome); }

    // Told of each task a cancelled holder left behind, once it is ended.
    using LineEnder = void (*)(UniDataDevice& device, const LineQueue::Task& task);
    void set_line_ender(LineEnder ender) { line_ender_ = ender; }

    // The device's own work on the line, set by its constructor.
    void set_line_runner(LineRunner runner) { line_runner_ = runner; }

    bool line_held_here() const { return line_.held_here(); }

    // After the line is let go: hands over a close made on it.
    void hand_over_waiting_close() {
        if (close_waiting_.exchange(false)) uni_data_detail::guarded("RoundDone", [&] { hand_over_closes(); });
    }

    // The record of the cycle being handed over: what the alarm rules are built from.
    const Record& closing_record() const { return closing_; }

    // The number of closes so far; with `out` and `closed_at`, the last closed record and its
    // update time, all read together.
    uint64_t closes() const {
        std::lock_guard<std::mutex> lock(record_mutex_);
        return closes_;
    }
    uint64_t copy_closed_record(Record& out, boost::posix_time::ptime& closed_at) const {
        std::lock_guard<std::mutex> lock(record_mutex_);
        std::memcpy(&out, &closed_, sizeof(out));
        closed_at = this->update_time_;
        return closes_;
    }

    // The data-ready flag and the update time, read together.
    bool ready_since(boost::posix_time::ptime& updated) const {
        std::lock_guard<std::mutex> lock(record_mutex_);
        updated = this->update_time_;
        return this->data_ready_;
    }

    // Writes one block of the record under the record lock, so no reader sees half of it.
    void store_block(std::size_t offset, const void* source, std::size_t length) {
        std::lock_guard<std::mutex> lock(record_mutex_);
        std::memcpy(reinterpret_cast<unsigned char*>(&data_) + offset, source, length);
    }

    Record data_;
    // Read by the alarm rules on the polling thread while settings may be applied on another.
    std::atomic<int> b_mode_{1};
    std::map<std::string, std::string> threshold_map_;
    std::map<std::string, std::string> signal_name_map_;
    // The close time of the record the document shows; not-a-date-time until the first render.
    // Part of the data device the controller knows, though nothing here reads it back.
    boost::posix_time::ptime render_time_;
    std::mutex doc_mutex_;
    Json::Value signal_doc_;
    // Guards the record, its stamp, the data-ready flag, the last closed record and the
    // queue of closes: held for copies only, never across a call into the controller.
    mutable std::mutex record_mutex_;
    Clock clock_ = &uni_data_detail::local_now;

private:
    // The thread holding the line was cancelled: what waits is ended, each said on a line of its
    // own. (The next request clears the receive state.) The unwinding thread acts on no further
    // cancellation, so the lines are written whole.
    void abandon_line() {
        LineQueue::Task ended[LineQueue::kTasks];
        const std::size_t count = line_.abandon(ended);
        for (std::size_t i = 0; i < count && line_ender_; ++i) line_ender_(*this, ended[i]);
        std::fflush(stdout);
    }

    int run_line_task(const LineQueue::Task& task, const unsigned char* data) {
        if (task.kind == LineQueue::Kind::reset) {
            this->Reset();
            return 0;
        }
        return line_runner_ ? line_runner_(*this, task, data) : 0;
    }

    void stamp_and_queue_close() {
        const boost::posix_time::ptime now = clock_();
        unsigned char stamp[7];
        get_ttime(now, stamp);
        std::lock_guard<std::mutex> lock(record_mutex_);
        this->update_time_ = now;
        std::memcpy(data_.update_time, stamp, sizeof(stamp));
        this->data_ready_ = true;
        std::memcpy(&closed_, &data_, sizeof(closed_));
        ++closes_;
        if (pending_count_ == kPendingCloses) {
            // Only a controller that keeps closing from inside its own sinks, or from another
            // thread faster than the sinks take the closes, gets here.
            std::printf("RoundDone: %u closes waiting; the oldest is not handed over\n", kPendingCloses);
            pending_first_ = (pending_first_ + 1) % kPendingCloses;
            --pending_count_;
        }
        std::memcpy(&pending_[(pending_first_ + pending_count_) % kPendingCloses], &data_, sizeof(data_));
        ++pending_count_;
    }

    // Takes the role of the one thread that hands closes over, unless another has it.
    void hand_over_closes() {
        {
            std::lock_guard<std::mutex> lock(record_mutex_);
            if (handing_over_ || pending_count_ == 0) return;
            handing_over_ = true;
        }
        // hand_over() lets nothing escape but a cancelled thread's unwind, which gives the role
        // up on its way. The role is given up under the same lock that finds the queue empty:
        // a close queued just after that finds nobody handing over and hands itself over,
        // instead of waiting for the next close.
        struct Role {
            UniDataDevice& device;
            bool held = true;
            ~Role() {
                if (!held) return;
                std::lock_guard<std::mutex> lock(device.record_mutex_);
                device.handing_over_ = false;
            }
        } role{*this};
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(record_mutex_);
                if (pending_count_ == 0) {
                    if (hand_over_seam_) hand_over_seam_(hand_over_seam_context_);
                    handing_over_ = false;
                    role.held = false;
                    return;
                }
                std::memcpy(&closing_, &pending_[pending_first_], sizeof(closing_));
                pending_first_ = (pending_first_ + 1) % kPendingCloses;
                --pending_count_;
            }
            hand_over(closing_);
        }
    }

    // Publication, alarm rules and history of one closed record. A sink that fails does not
    // keep the record from the others.
    void hand_over(const Record& record) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
        using uni_data_detail::guarded;
        guarded("SendSP", [&] { this->SendSP(DataIdV, bytes, kRecordSize, false); });
        guarded("alarm rules", [&] {
            // A close cut short (a cancelled thread) may have left its rules behind.
            this->rule_vector_.clear();
            this->rule_seq_ = 1;
            this->cycle_alarm_ = false;
            RunCheckThreshold();
            // The controller's log readers expect this line, spelled as it is.
            std::cout << "rvSize is " << this->rule_vector_.size() << std::endl;
            const bool raised = this->DoBatchCheckThreshold(this->rule_vector_);
            this->cycle_alarm_ = raised || this->cycle_alarm_;
        });
        guarded("SaveDeviceHistory", [&] { this->SaveDeviceHistory(bytes, kRecordSize); });
        this->rule_vector_.clear();
    }

    Record closed_;   // the last closed record: what the document renders
    Record closing_;  // the record being handed over (only the handing-over thread uses it)
    Record pending_[kPendingCloses];
    unsigned int pending_first_ = 0;
    unsigned int pending_count_ = 0;
    uint64_t closes_ = 0;
    bool handing_over_ = false;
    std::atomic<bool> close_waiting_{false};
    LineQueue line_;
    LineRunner line_runner_ = nullptr;
    LineEnder line_ender_ = nullptr;
    void (*hand_over_seam_)(void*) = nullptr;
    void* hand_over_seam_context_ = nullptr;

private:
    void read_b_mode(const Json::Value& settings) {
        const Json::Value& app = settings["appSetting"];
        if (app.isNull() || !app.isObject()) return;
        const Json::Value& mode = app["b_mode"];
        if (mode.isNull()) return;
        std::string text;
        if (!uni_data_detail::setting_text(mode, text)) {
            uni_data_detail::log_unusable("appSetting.b_mode");
            return;
        }
        int parsed = 0;
        if (!uni_data_detail::parse_mode(text, parsed)) {
            std::cout << "InitSetting: appSetting.b_mode " << text << " is outside the integer range; ignored"
                      << std::endl;
            return;
        }
        b_mode_ = parsed;
        std::cout << "InitSetting " << static_cast<uint32_t>(this->device_id_) << " b_mode_:" << parsed << std::endl;
    }

    void read_threshold_settings(const Json::Value& settings) {
        // "here 1", "here 2" and "here <key>" are lines the controller's log readers expect.
        std::cout << "here 1" << std::endl;
        const Json::Value& thresholds = settings["thresholdSetting"];
        if (thresholds.isNull()) return;
        std::cout << "here 2" << std::endl;
        if (!thresholds.isObject()) {
            std::cout << "InitSetting: thresholdSetting is not an object; ignored" << std::endl;
            return;
        }
        for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
            const std::string key = it.name();
            std::cout << "here " << key << std::endl;
            if (it->isObject()) read_threshold_entry(key, *it);
        }
    }

    void read_threshold_entry(const std::string& key, const Json::Value& entry) {
        const std::string where = "thresholdSetting." + key + ".";
        const Json::Value& signal_name = entry["SignalName"];
        if (!signal_name.isNull()) {
            std::string text;
            if (uni_data_detail::setting_text(signal_name, text))
                signal_name_map_[key] = text;
            else
                uni_data_detail::log_unusable(where + "SignalName");
        }

        static const char* const kFields[] = {"NMAlarmID", "ID", "SignalNumber"};
        std::string built;
        bool usable = true;
        for (const char* field : kFields) {
            const Json::Value& value = entry[field];
            if (value.isNull()) {
                std::cout << static_cast<uint32_t>(this->device_id_) << " " << field << " is missing" << std::endl;
            } else {
                std::string text;
                if (uni_data_detail::setting_text(value, text)) {
                    built += text;
                } else {
                    uni_data_detail::log_unusable(where + field);
                    usable = false;
                }
            }
            built += ";";
        }
        if (!usable) return;  // keep the entry the earlier settings gave
        std::cout << "mobile:" << key << ":" << built << " level:" << this->threshold_level_[key]
                  << " value:" << this->threshold_value_[key] << std::endl;
        threshold_map_[key] = built;
    }
};
