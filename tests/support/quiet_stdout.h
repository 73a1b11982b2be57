// Keeps the plug-in's log off the test output while a test drives the device: stdout is
// captured from construction to destruction and the text dropped. A failure reported inside
// the capture is written into that text, so when the running test has failed the text is
// printed after all. gtest captures one stream at a time: guards do not nest, and a test that
// asserts on the log captures it itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace test {

class QuietStdout {
public:
    QuietStdout() { testing::internal::CaptureStdout(); }
    ~QuietStdout() {
        const std::string text = testing::internal::GetCapturedStdout();
        if (!::testing::Test::HasFailure() || text.empty()) return;
        std::fputs("[ stdout held while the test failed ]\n", stdout);
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (text.back() != '\n') std::fputc('\n', stdout);
        std::fputs("[ end of held stdout ]\n", stdout);
        std::fflush(stdout);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
};

}  // namespace test
