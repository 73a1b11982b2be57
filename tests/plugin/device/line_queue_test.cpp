// The queue in front of the line: the order of what waits, the bytes that go with each task,
// who holds the line, and the requests that wait for an exchange.
#include "plugin/device/line_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using Kind = LineQueue::Kind;
using Take = LineQueue::Take;
using Task = LineQueue::Task;

struct Next {
    bool found;
    Kind kind;
    int code;
    std::string data;
};

Next next(LineQueue& queue) {
    Task task;
    static unsigned char data[LineQueue::kBytes];
    if (!queue.next_or_give_up(task, data)) return {false, Kind::bytes, 0, ""};
    return {true, task.kind, task.code, std::string(reinterpret_cast<const char*>(data), task.length)};
}

Take leave(LineQueue& queue, Kind kind, int code, const std::string& data) {
    Task task{kind, code, static_cast<uint32_t>(data.size()), 0};
    return queue.take_or_leave(task, data.data());
}

// Left while the holder is busy: done in the order they came, each with its own bytes, and
// received bytes that follow each other join into one chunk.
TEST(LineQueue, WhatWaitsIsDoneInOrderWithItsOwnBytes) {
    LineQueue queue;
    ASSERT_EQ(leave(queue, Kind::tick, 11, ""), Take::taken);
    EXPECT_EQ(leave(queue, Kind::request, 206, "ab"), Take::left);
    EXPECT_EQ(leave(queue, Kind::bytes, 0, "x"), Take::left);
    EXPECT_EQ(leave(queue, Kind::bytes, 0, "yz"), Take::left);
    EXPECT_EQ(leave(queue, Kind::request, 210, "cdef"), Take::left);

    const Next first = next(queue), second = next(queue), third = next(queue);
    EXPECT_TRUE(first.found && second.found && third.found);
    EXPECT_EQ(first.code, 206);
    EXPECT_EQ(first.data, "ab");
    EXPECT_EQ(second.kind, Kind::bytes);
    EXPECT_EQ(second.data, "xyz");
    EXPECT_EQ(third.code, 210);
    EXPECT_EQ(third.data, "cdef");
    EXPECT_FALSE(next(queue).found);
    // Given up with the last: the line is free.
    EXPECT_EQ(leave(queue, Kind::bytes, 0, "q"), Take::taken);
}

// A line answering a byte at a time inside the holder's send: a whole receive buffer waits, in
// one chunk, however many pieces it came in; the byte past it is refused, not taken.
TEST(LineQueue, ReceivedBytesWaitUpToAReceiveBuffer) {
    LineQueue queue;
    ASSERT_EQ(leave(queue, Kind::tick, 11, ""), Take::taken);
    for (std::size_t i = 0; i < LineQueue::kReceivedBytes; ++i)
        ASSERT_EQ(leave(queue, Kind::bytes, 0, std::string(1, static_cast<char>('a' + i % 26))), Take::left) << i;
    EXPECT_EQ(leave(queue, Kind::bytes, 0, "!"), Take::dropped);
    // Requests keep room of their own.
    EXPECT_EQ(leave(queue, Kind::request, 206, "abcd"), Take::left);

    const Next bytes = next(queue);
    ASSERT_EQ(bytes.data.size(), LineQueue::kReceivedBytes);
    EXPECT_EQ(bytes.data.substr(0, 3), "abc");
    EXPECT_EQ(bytes.data.back(), static_cast<char>('a' + (LineQueue::kReceivedBytes - 1) % 26));
    EXPECT_EQ(next(queue).code, 206);
}

// Only the holder lets go of the line: another thread's abandon ends nothing and leaves the
// line held.
TEST(LineQueue, OnlyTheHolderGivesTheLineUp) {
    LineQueue queue;
    std::thread holder([&] {
        EXPECT_EQ(leave(queue, Kind::tick, 11, ""), Take::taken);
        EXPECT_EQ(leave(queue, Kind::bytes, 0, "x"), Take::left);
    });
    holder.join();
    Task ended[LineQueue::kTasks];
    EXPECT_EQ(queue.abandon(ended), 0u);
    EXPECT_EQ(leave(queue, Kind::bytes, 0, "a"), Take::left);
}

// While an exchange is awaited a request waits, even with nobody on the line; bytes do not.
// The request goes once the exchange is over, or when a tick says the framework started over,
// and then before the tick's own request.
TEST(LineQueue, RequestsWaitForTheAwaitedExchange) {
    LineQueue queue;
    ASSERT_EQ(leave(queue, Kind::tick, 11, ""), Take::taken);
    queue.set_awaiting(true);
    EXPECT_FALSE(next(queue).found);  // the line is free again

    EXPECT_EQ(leave(queue, Kind::request, 206, "ab"), Take::left);
    EXPECT_EQ(leave(queue, Kind::bytes, 0, "xy"), Take::taken);  // ahead of the request that may not go
    EXPECT_FALSE(next(queue).found);                             // still awaited: the request stays
    EXPECT_EQ(leave(queue, Kind::bytes, 0, "z"), Take::taken);
    queue.set_awaiting(false);  // that completed the answer
    EXPECT_EQ(next(queue).code, 206);
    queue.set_awaiting(true);  // the write went out
    EXPECT_FALSE(next(queue).found);

    // Unanswered; another request waits. The next tick runs it first, then itself.
    EXPECT_EQ(leave(queue, Kind::request, 210, "cd"), Take::left);
    EXPECT_EQ(leave(queue, Kind::tick, 11, ""), Take::waiting);
    EXPECT_EQ(next(queue).code, 210);
    queue.set_awaiting(true);
    EXPECT_FALSE(next(queue).found);  // the tick waits for the write's echo
    // Unanswered again: a second tick runs the first one, once.
    EXPECT_EQ(leave(queue, Kind::tick, 11, ""), Take::waiting);
    EXPECT_EQ(next(queue).kind, Kind::tick);
    EXPECT_FALSE(next(queue).found);
}

// The outcome is the newest request's: pending once it is taken, not sent when it is dropped,
// and an older request's verdict never overwrites it.
TEST(LineQueue, OutcomeIsTheNewestRequests) {
    std::atomic<int> outcome{1};
    LineQueue queue({&outcome, -1, 3});
    Task first{Kind::request, 206, 0, 0};
    ASSERT_EQ(queue.take_or_leave(first, nullptr), Take::taken);
    EXPECT_EQ(outcome, -1);
    Task second{Kind::request, 206, 0, 0};
    EXPECT_EQ(queue.take_or_leave(second, nullptr), Take::left);
    EXPECT_NE(first.number, second.number);
    queue.settle(first.number, 1);
    EXPECT_EQ(outcome, -1);
    queue.settle(second.number, 1);
    EXPECT_EQ(outcome, 1);

    for (std::size_t i = 1; i < LineQueue::kTasks; ++i) ASSERT_EQ(leave(queue, Kind::request, 206, ""), Take::left);
    EXPECT_EQ(outcome, -1);
    EXPECT_EQ(leave(queue, Kind::request, 206, ""), Take::dropped);
    EXPECT_EQ(outcome, 3);
}

}  // namespace
