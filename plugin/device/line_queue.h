// The line's work (requests out, answer bytes in) is done by one thread at a time: the one that
// holds the line. Work that comes while another thread holds it, or from inside the holder's
// own call into the framework (a line that answers inside SendData), is left here and done by
// the holder, in the order it came, once that call has returned. Nobody waits for the line,
// and no lock is held while its holder calls out, so the framework may call straight back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

class LineQueue {
public:
    enum class Kind : uint8_t { bytes, request, reset };
    struct Task {
        Kind kind = Kind::bytes;
        int code = 0;         // a request's poll step or I/O control code
        uint32_t length = 0;  // bytes of data that go with it
    };
    static constexpr std::size_t kTasks = 16;
    // Received chunks up to a whole receive buffer, and a write's registers beside them.
    static constexpr std::size_t kBytes = 4096 + 256;

    enum class Take { taken, left, dropped };

    // Takes the line for `task` when it is free. Otherwise the task and a copy of its data wait
    // for the holder; `dropped` when there is no room left for them.
    Take take_or_leave(const Task& task, const void* data) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (holder_.load() == std::thread::id()) {
            holder_ = std::this_thread::get_id();
            return Take::taken;
        }
        if (count_ == kTasks || task.length > kBytes - used_) return Take::dropped;
        if (task.length > 0) std::memcpy(bytes_ + used_, data, task.length);
        used_ += task.length;
        tasks_[count_++] = task;
        return Take::left;
    }

    // The holder's next task, its data copied to `data` (room for kBytes); false when there is
    // none, and then the line is free again.
    bool next_or_give_up(Task& task, unsigned char* data) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == 0) {
            holder_ = std::thread::id();
            return false;
        }
        task = tasks_[0];
        std::memcpy(data, bytes_, task.length);
        std::memmove(bytes_, bytes_ + task.length, used_ - task.length);
        used_ -= task.length;
        std::memmove(tasks_, tasks_ + 1, (count_ - 1) * sizeof(Task));
        --count_;
        return true;
    }

    // A holder cut short (an exception, a cancelled thread) frees the line; what waits stays
    // for the next holder.
    void give_up() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (holder_.load() == std::this_thread::get_id()) holder_ = std::thread::id();
    }

    bool held_here() const { return holder_.load() == std::this_thread::get_id(); }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};  // written under mutex_
    Task tasks_[kTasks];
    std::size_t count_ = 0;
    unsigned char bytes_[kBytes];
    std::size_t used_ = 0;
};
