// The progress line of a long run: what it shows on a terminal, that it
// waits before it shows anything, and that it is erased.
#include "samples/progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// What a progress line wrote to its terminal, here a temporary file.
template <class Use>
std::string written(std::chrono::steady_clock::duration after, Use use) {
    std::FILE* terminal = std::tmpfile();
    if (terminal == nullptr) throw std::runtime_error("no temporary file");
    {
        samples::progress shown("spektra", terminal, after);
        use(shown);
    }
    std::string text;
    std::rewind(terminal);
    for (int c; (c = std::fgetc(terminal)) != EOF;) text += static_cast<char>(c);
    std::fclose(terminal);
    return text;
}

TEST(Progress, ShowsEachStepInPlaceAndErasesItself) {
    const std::string text = written(std::chrono::seconds(0), [](samples::progress& shown) {
        shown.step("reading", 4);
        shown.advance(4);
        shown.step("pass 1 of 2", 10);
        shown.erase();
        shown.advance(10);
    });
    for (const char* line : {"spektra: reading, 0%", "spektra: reading, 100%", "spektra: pass 1 of 2, 0%",
                             "spektra: pass 1 of 2, 100%"}) {
        EXPECT_NE(text.find(std::string("\r") + line), std::string::npos) << line << " in " << text;
    }
    // Never a line break; at the end, blanks over the line and the cursor back at its start.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const std::string blank = "\r" + std::string(std::string("spektra: pass 1 of 2, 100%").size(), ' ') + "\r";
    EXPECT_TRUE(text.ends_with(blank)) << text;
}

TEST(Progress, AShortRunShowsNothing) {
    EXPECT_EQ(written(std::chrono::hours(1), [](samples::progress& shown) {
                  shown.step("reading", 2);
                  shown.advance(2);
              }),
              "");
}

}  // namespace
