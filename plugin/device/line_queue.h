// The line's work (requests out, answer bytes in) is done by one thread at a time: the one that
// holds the line. Work that comes while another thread holds it, or from inside the holder's
// own call into the framework (a line that answers inside SendData), is left here and done by
// the holder, in the order it came, once that call has returned. Nobody waits for the line,
// and no lock is held while its holder calls out, so the framework may call straight back.
//
// The line is half-duplex: while an exchange is awaited (a request out, its answer not yet
// complete), a write that comes waits here, even when nobody holds the line, and goes out
// once the exchange is over: answered, refused, or given up by the framework, which it shows
// by starting a new poll (a tick that finds the line free). Received bytes and resets never
// wait for an exchange: they are what ends one. A JSON request hands the line to the
// framework's own exchange and does not wait either.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

class LineQueue {
public:
    // The kinds from `request` on are numbered requests.
    enum class Kind : uint8_t {
        bytes,     // received bytes; consecutive ones join into one chunk
        reset,     // the receive state cleared (a cache load's close)
        tick,      // a poll's first request; a tick that finds the line free ends the awaited exchange
        request,   // a write: numbered, its outcome kept; waits for the awaited exchange
        takeover,  // a JSON request: numbered, its outcome kept; the framework's own exchange,
                   // which takes the line over at once, whatever it awaited
    };
    struct Task {
        Kind kind = Kind::bytes;
        int code = 0;         // a request's poll step or I/O control code
        uint32_t length = 0;  // bytes of data that go with it
        uint32_t number = 0;  // a request's number, given when it is accepted
    };
    static constexpr std::size_t kTasks = 16;
    // Received bytes up to a whole receive buffer, and the registers of the writes that wait.
    static constexpr std::size_t kReceivedBytes = 4096;
    static constexpr std::size_t kRequestBytes = 1024;
    static constexpr std::size_t kBytes = kReceivedBytes + kRequestBytes;

    // Where the outcome of the newest request is kept: pending once it is accepted, not sent
    // when it is dropped or ended unsent. An older request's outcome never overwrites it.
    struct Outcome {
        std::atomic<int>* value = nullptr;
        int pending = 0;
        int not_sent = 0;
    };

    enum class Take {
        taken,    // the line is the caller's: its task first, then what may run of what waits
        waiting,  // the line is the caller's, its task queued behind what waited before it
        left,     // queued for the holder, or for the end of the awaited exchange
        dropped,  // no room: nothing of it was kept
    };

    LineQueue() = default;
    explicit LineQueue(Outcome outcome) : outcome_(outcome) {}

    void set_outcome(Outcome outcome) {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome_ = outcome;
    }

    Take take_or_leave(Task& task, const void* data) {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool numbered = task.kind >= Kind::request;
        if (numbered) task.number = ++numbered_;
        const bool free = holder_.load() == std::thread::id();
        // A tick that finds the line free: the framework starts over, whatever it awaited is over.
        if (free && task.kind == Kind::tick) awaiting_ = false;
        // Tasks that may not run yet (writes waiting for the awaited answer) do not hold up one
        // that may: received bytes go first, with the caller's own result.
        Take take = Take::taken;
        if (!free || !may_run(task) || runnable_waiting()) {
            if (!leave(task, data)) {
                if (numbered) set_outcome_value(outcome_.not_sent);
                return Take::dropped;
            }
            take = free && runnable_waiting() ? Take::waiting : Take::left;
        }
        if (take != Take::left) holder_ = std::this_thread::get_id();
        if (numbered) set_outcome_value(outcome_.pending);
        return take;
    }

    // The holder's next task that may run now, its data copied to `data` (room for kBytes);
    // false when there is none, and then the line is free again.
    bool next_or_give_up(Task& task, unsigned char* data) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t index = 0;
        std::size_t offset = 0;
        for (; index < count_ && !may_run(tasks_[index]); ++index) offset += tasks_[index].length;
        if (index == count_) {
            holder_ = std::thread::id();
            return false;
        }
        task = tasks_[index];
        std::memcpy(data, bytes_ + offset, task.length);
        std::memmove(bytes_ + offset, bytes_ + offset + task.length, used_ - offset - task.length);
        used_ -= task.length;
        if (task.kind == Kind::bytes) received_ -= task.length;
        std::memmove(tasks_ + index, tasks_ + index + 1, (count_ - index - 1) * sizeof(Task));
        --count_;
        return true;
    }

    // The holder has sent a request (true) or its exchange is over (false).
    void set_awaiting(bool awaiting) {
        std::lock_guard<std::mutex> lock(mutex_);
        awaiting_ = awaiting;
    }

    // The exchange of request `number` is over: its outcome is kept when it is still the newest.
    void settle(uint32_t number, int value) {
        std::lock_guard<std::mutex> lock(mutex_);
        awaiting_ = false;
        if (number == numbered_) set_outcome_value(value);
    }

    // A holder cut short (a cancelled thread): everything that waits is ended, since the bytes
    // among it may answer a request that never went out. The ended tasks are copied to `ended`
    // (room for kTasks), their number returned, and the line is free again.
    std::size_t abandon(Task* ended) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (holder_.load() != std::this_thread::get_id()) return 0;
        const std::size_t count = count_;
        std::memcpy(ended, tasks_, count * sizeof(Task));
        for (std::size_t i = 0; i < count; ++i)
            if (tasks_[i].kind >= Kind::request && tasks_[i].number == numbered_) set_outcome_value(outcome_.not_sent);
        count_ = used_ = received_ = 0;
        awaiting_ = false;
        holder_ = std::thread::id();
        return count;
    }

    bool held_here() const { return holder_.load() == std::this_thread::get_id(); }

private:
    bool may_run(const Task& task) const {
        return !awaiting_ || (task.kind != Kind::request && task.kind != Kind::tick);
    }

    bool runnable_waiting() const {
        for (std::size_t i = 0; i < count_; ++i)
            if (may_run(tasks_[i])) return true;
        return false;
    }

    // Queues the task and a copy of its data; false when there is no room for them.
    bool leave(const Task& task, const void* data) {
        if (task.kind == Kind::tick)
            for (std::size_t i = 0; i < count_; ++i)
                if (tasks_[i].kind == Kind::tick) return true;  // one tick is enough
        if (task.kind == Kind::bytes) {
            if (task.length > kReceivedBytes - received_) return false;
        } else if (task.length > kRequestBytes - (used_ - received_)) {
            return false;
        }
        const bool joins = task.kind == Kind::bytes && count_ > 0 && tasks_[count_ - 1].kind == Kind::bytes;
        if (!joins && count_ == kTasks) return false;
        if (task.length > 0) std::memcpy(bytes_ + used_, data, task.length);
        used_ += task.length;
        if (task.kind == Kind::bytes) received_ += task.length;
        if (joins)
            tasks_[count_ - 1].length += task.length;
        else
            tasks_[count_++] = task;
        return true;
    }

    void set_outcome_value(int value) {
        if (outcome_.value) *outcome_.value = value;
    }

    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};  // written under mutex_
    Outcome outcome_;
    bool awaiting_ = false;
    uint32_t numbered_ = 0;  // the newest request's number
    Task tasks_[kTasks];
    std::size_t count_ = 0;
    unsigned char bytes_[kBytes];
    std::size_t used_ = 0;      // bytes of every waiting task, in task order
    std::size_t received_ = 0;  // of which received bytes
};
