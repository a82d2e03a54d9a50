#include "text/format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace {

std::string format(float value) {
    char text[text::max_part_chars];
    return {text, text::format_part(value, text)};
}

// What the text form prints: C's "%f" of the value widened to double, with
// the exact-zero and sixteen-digit rules applied by other means here.
std::string expected_text(float value) {
    char text[128];
    if (value == 0.0f) return "0.000000";
    const double wide = value;
    if (std::fabs(wide) < 1e16) {
        std::snprintf(text, sizeof text, "%f", wide);
        return text;
    }
    // Round to 16 significant digits with printf, then spell out the integer.
    std::snprintf(text, sizeof text, "%.15e", wide);
    std::string s(text);
    const auto e = s.find('e');
    const int exponent = std::stoi(s.substr(e + 1));
    std::string digits;
    for (char c : s.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    digits.resize(static_cast<std::size_t>(exponent) + 1, '0');
    return (wide < 0 ? "-" : "") + digits + ".000000";
}

TEST(FormatPart, PrintsTheTextFormRules) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.25f, "0.250000"},
        {-2.5f, "-2.500000"},
        {1e-7f, "0.000000"},
        {-1e-7f, "-0.000000"},
        {-0.0f, "0.000000"},
        {0.0f, "0.000000"},
        {1.0f / 3, "0.333333"},
        {std::numeric_limits<float>::denorm_min(), "0.000000"},
        {1e20f, "100000002004087700000.000000"},
        {-1e20f, "-100000002004087700000.000000"},
        {1e16f, "10000000272564220.000000"},
        {9999998976.0f, "9999998976.000000"},
        {std::numeric_limits<float>::max(), "340282346638528900000000000000000000000.000000"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.value), c.text) << c.value;
}

TEST(FormatPart, AgreesWithPrintfOnRandomFloats) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 400000; ++trial) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (!std::isfinite(value)) continue;
        ASSERT_EQ(format(value), expected_text(value)) << std::bit_cast<std::uint32_t>(value);
    }
    // Values of ordinary magnitude, and halves and ties at the sixth decimal.
    std::uniform_real_distribution<float> ordinary(-1000.0f, 1000.0f);
    for (int trial = 0; trial < 200000; ++trial) {
        const float value = ordinary(rng);
        ASSERT_EQ(format(value), expected_text(value)) << value;
        const float tie = static_cast<float>(static_cast<int>(rng() % 2000000) - 1000000) / 128.0f;  // odd k: a tie at the sixth decimal
        ASSERT_EQ(format(tie), expected_text(tie)) << tie;
    }
}

}  // namespace

// Every float, against printf: opt-in, as it takes many minutes.
TEST(FormatPart, AgreesWithPrintfOnEveryFloat) {
    const char* slow = std::getenv("SPEKTRA_SLOW_TESTS");
    if (!slow || std::string(slow) != "1") GTEST_SKIP() << "set SPEKTRA_SLOW_TESTS=1 to run";
    std::uint32_t bits = 0;
    do {
        const float value = std::bit_cast<float>(bits);
        if (!std::isfinite(value)) continue;
        ASSERT_EQ(format(value), expected_text(value)) << bits;
    } while (++bits != 0);
}
