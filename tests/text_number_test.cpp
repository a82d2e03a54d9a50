/*
 * Checks how decimal text becomes floats, by writing each text to a temporary file and reading it
 * back in up to three ways: one number at a time, in bulk, and in a pass that only counts. The
 * first two give the numbers, the status that ended the scan and the line reached, while the
 * counting pass gives a count or an error. Expected values come from hand-written tables or from
 * strtof, and floats are mostly compared by their bits. Random texts come from fixed seeds, so a
 * failure repeats from run to run.
 */
#include "samples/text_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "samples/input.hpp"
#include "support.hpp"

namespace {

using text::number_status;

// What either reader gave for one text, in a form that lets the same expectations be applied to
// both.
struct scanned {
    std::vector<float> numbers;
    number_status last;  // what ended the scan
    std::int64_t line;   // the source's line when it ended
};

// Writes the text to a file of its own and takes one number at a time until a status other than
// "number" comes back. The line is read from the source at that moment, so for a fault it is the
// line the fault is reported on.
scanned scan_all(const std::string& text) {
    test_support::temp_dir dir;
    test_support::write_file(dir / "in", text);
    samples::text_source in(platform::open_for_reading((dir / "in").string()), test_support::team_size);
    scanned result;
    for (;;) {
        const auto next = samples::next_number(in);
        if (next.status != number_status::number) {
            result.last = next.status;
            result.line = in.line;
            return result;
        }
        result.numbers.push_back(next.value);
    }
}

// The same through the bulk reader that loading uses.
scanned scan_in_bulk(const std::string& text) {
    test_support::temp_dir dir;
    test_support::write_file(dir / "in", text);
    samples::text_source in(platform::open_for_reading((dir / "in").string()), test_support::team_size);
    // A number takes at least one byte, so there can't be more numbers than bytes. The extra place
    // keeps the room from ever being full, so the scan ends because of the text and not for want
    // of space; it also gives an empty text a room that is not empty.
    std::vector<float> room(text.size() + 1);
    const samples::numbers_read got = samples::read_numbers(in, room, test_support::team_size);
    room.resize(got.count);
    return {room, got.status, in.line};
}

// The counting pass: the count, or -1 when it refuses the text.
std::int64_t count_or_fail(const std::string& text) {
    test_support::temp_dir dir;
    const auto path = (dir / "in").string();
    test_support::write_file(path, text);
    try {
        // Both kinds of fault, not a number and out of range, arrive as the same exception type
        // and become -1 here. Tests that care which one it was look at the message instead.
        return samples::count_input(path, samples::form::text, 1, test_support::team_size).items;
    } catch (const platform::error&) {
        return -1;
    }
}

// Comparing bits tells -0.0f from 0.0f, which == takes as equal.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// One text with what a scan must give: the numbers before the stop, the status that stopped it and
// the line. The line defaults to 1, which suits texts without a line break before the stop.
struct grammar_case {
    std::string text;
    std::vector<float> numbers;
    number_status last;
    std::int64_t line = 1;
};

// Numbers need no space between them: "1-2" is 1 and -2, and in "1.5.5" the second point starts
// .5. A started exponent must have digits, so "1e" fails as a whole and does not give 1, while
// "0x10" gives 0 and then fails at the x. The byte 0x1A ends the data, whatever follows it.
TEST(TextNumber, ReadsTheLongestNumberAtEachPlace) {
    const std::vector<grammar_case> cases = {
        {"", {}, number_status::end_of_data},
        {" \t\r\n\v\f", {}, number_status::end_of_data, 2},
        {"1 2\n3\t4", {1, 2, 3, 4}, number_status::end_of_data, 2},
        {"1-2", {1, -2}, number_status::end_of_data},
        {"1.5.5", {1.5f, 0.5f}, number_status::end_of_data},
        {"+.5e1 5. -.25 1E+2 2e-1", {5, 5, -0.25f, 100, 0.2f}, number_status::end_of_data},
        {"007 1.e1 0.000", {7, 10, 0}, number_status::end_of_data},
        {"1\r\n2\r\n", {1, 2}, number_status::end_of_data, 3},
        {"1 2\x1A" "garbage", {1, 2}, number_status::end_of_data},
        {"3\x1A", {3}, number_status::end_of_data},
        {"1e-50", {0}, number_status::end_of_data},
        // Text that is not a number, reported on its own line.
        {"1\n2\n\nx", {1, 2}, number_status::not_a_number, 4},
        {"inf", {}, number_status::not_a_number},
        {"nan", {}, number_status::not_a_number},
        {"0x10", {0}, number_status::not_a_number},
        {"1,2", {1}, number_status::not_a_number},
        {std::string("1 \0 2", 5), {1}, number_status::not_a_number},
        {".", {}, number_status::not_a_number},
        {"-", {}, number_status::not_a_number},
        {"- 1", {}, number_status::not_a_number},
        {"++2", {}, number_status::not_a_number},
        {"1e", {}, number_status::not_a_number},
        {"\n1e+ 2", {}, number_status::not_a_number, 2},
        {"e5", {}, number_status::not_a_number},
        {"1 2 word", {1, 2}, number_status::not_a_number},
        {"1e39", {}, number_status::out_of_range},
        {std::string(38, '9'), {1e38f}, number_status::end_of_data},
        {"1" + std::string(39, '0'), {}, number_status::out_of_range},
        {"1\n-1e39", {1}, number_status::out_of_range, 2},
        {"1e99999999999999999999999", {}, number_status::out_of_range},
    };
    for (const auto& c : cases) {
        const scanned got = scan_all(c.text);
        EXPECT_EQ(got.numbers, c.numbers) << "text: " << c.text;
        EXPECT_EQ(got.last, c.last) << "text: " << c.text;
        EXPECT_EQ(got.line, c.line) << "text: " << c.text;
    }
    // The same far into a file, with room after it, where the bulk reader
    // takes whole blocks of bytes at once; counting must agree.
    const std::string prefix = [] {
        std::string text;
        // Gives 37 × 2 = 74 numbers in 37 × 11 = 407 bytes. The closing tab keeps the last number
        // from running into the case's text, and having no line break leaves the expected lines as
        // they are in the table.
        for (int i = 0; i < 37; ++i) text += "0.5 -12.25\t";
        return text;
    }();
    for (const auto& c : cases) {
        const std::string text = prefix + c.text + std::string(150, ' ');
        std::vector<float> want(74, 0.5f);
        for (std::size_t i = 1; i < want.size(); i += 2) want[i] = -12.25f;
        want.insert(want.end(), c.numbers.begin(), c.numbers.end());

        const scanned got = scan_in_bulk(text);
        EXPECT_EQ(got.numbers, want) << "text: " << c.text;
        EXPECT_EQ(got.last, c.last) << "text: " << c.text;
        EXPECT_EQ(got.line, c.line) << "text: " << c.text;
        // Counting is all or nothing: a fault anywhere gives -1, even where the bulk reader has
        // already returned the 74 numbers before it.
        EXPECT_EQ(count_or_fail(text), c.last == number_status::end_of_data ? static_cast<std::int64_t>(want.size()) : -1)
            << "text: " << c.text;
    }
}

// The float nearest to -1e-60 is zero, and it must keep its minus sign. The bits are compared
// because == would pass either zero.
TEST(TextNumber, KeepsTheSignOfZeroAndOfUnderflow) {
    const scanned got = scan_all("-0 -0.0e5 -1e-60 0");
    ASSERT_EQ(got.numbers.size(), 4u);
    EXPECT_EQ(bits(got.numbers[0]), bits(-0.0f));
    EXPECT_EQ(bits(got.numbers[1]), bits(-0.0f));
    EXPECT_EQ(bits(got.numbers[2]), bits(-0.0f));
    EXPECT_EQ(bits(got.numbers[3]), bits(0.0f));
}

// glibc's strtof is an independent, correctly rounded conversion.
void expect_like_strtof(const std::string& text) {
    const scanned got = scan_all(text);
    // strtof sets errno on failure but never clears it, so a value left by an earlier call would
    // be taken for this one's.
    errno = 0;
    const float want = std::strtof(text.c_str(), nullptr);
    // ERANGE may also be set for results too small for a normal float, which the reader accepts as
    // tiny values or zero. Only an infinite result marks an overflow, for which no number is
    // returned.
    if (errno == ERANGE && std::isinf(want)) {
        EXPECT_EQ(got.last, number_status::out_of_range) << text;
        return;
    }
    ASSERT_EQ(got.numbers.size(), 1u) << text;
    EXPECT_EQ(bits(got.numbers[0]), bits(want)) << text;
}

TEST(TextNumber, ConvertsLikeStrtofIncludingLongMantissas) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20000; ++trial) {
        std::string text = (rng() % 2) ? "-" : "";
        const int integer_digits = static_cast<int>(rng() % 12);
        // Every tenth trial may have up to 399 decimals; the others have at most 11.
        const int fraction_digits = static_cast<int>(rng() % (trial % 10 == 0 ? 400 : 12));
        for (int i = 0; i < integer_digits; ++i) text += static_cast<char>('0' + rng() % 10);
        text += '.';
        for (int i = 0; i < fraction_digits; ++i) text += static_cast<char>('0' + rng() % 10);
        // With no digits on either side the text would be a lone point, which is not a number;
        // this makes it ".1".
        if (integer_digits + fraction_digits == 0) text += '1';
        // The exponent runs from -60 to 39, so the trials can fall below the float range as well
        // as above it.
        if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 100) - 60);
        expect_like_strtof(text);
    }
}

TEST(TextNumber, RoundsHalfwayCasesExactlyEvenPastTwoHundredDigits) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 3000; ++trial) {
        // The exact midpoint between a float and the next one up, in full decimal.
        const float low = std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x7f000000u));
        // Two neighbouring floats and their midpoint need only a few more bits than a float has,
        // so the sum and the half are exact in double. The modulus on the bit pattern keeps the
        // lower float finite and not negative, with a finite neighbour above it.
        const double middle = (double{low} + double{std::nextafter(low, std::numeric_limits<float>::infinity())}) / 2;
        char exact[1200];
        // A midpoint is a multiple of 2^-150, so it has at most 150 decimals, and the 401
        // significant digits printed here hold it exactly.
        std::snprintf(exact, sizeof exact, "%.400e", middle);
        std::string text(exact);
        const auto e = text.find('e');
        const std::string mantissa = text.substr(0, e);
        const std::string exponent = text.substr(e);
        expect_like_strtof(mantissa + exponent);                                     // a tie: to even
        // The deciding 1 is the 702nd significant digit. A conversion that dropped it would see a
        // tie and could round down to the even float.
        expect_like_strtof(mantissa + std::string(300, '0') + "1" + exponent);       // just above the tie
        expect_like_strtof(mantissa + std::string(300, '0') + exponent);             // trailing zeros change nothing
    }
}

// Long numbers among short ones, each with plenty of text after it.
TEST(TextNumber, LongNumbersInTheMiddleOfAFile) {
    // The third number has 81 digits before its exponent. They alone would be beyond the float
    // range, but with e-75 the value is 100000, so the range can't be judged before the exponent
    // is read.
    const std::vector<std::string> numbers = {"0." + std::string(999, '3'), std::string(30, '9') + "." + std::string(40, '9'),
                                              "1" + std::string(80, '0') + "e-75", "-0.25", "12345678.5"};
    std::string text;
    for (int round = 0; round < 40; ++round)
        for (const auto& n : numbers) text += n + (round % 2 ? "\n" : " ");
    const scanned got = scan_in_bulk(text);
    EXPECT_EQ(got.last, number_status::end_of_data);
    EXPECT_EQ(got.line, 101);
    ASSERT_EQ(got.numbers.size(), 200u);
    for (std::size_t i = 0; i < got.numbers.size(); ++i) {
        const std::string& n = numbers[i % numbers.size()];
        EXPECT_EQ(bits(got.numbers[i]), bits(std::strtof(n.c_str(), nullptr))) << n;
    }
    EXPECT_EQ(count_or_fail(text), 200);
}

TEST(TextNumber, ThousandDigitMantissaAndHugeExponents) {
    expect_like_strtof("0." + std::string(999, '3'));
    expect_like_strtof(std::string(1000, '9'));
    // The 1 stands at the 1001st decimal and the exponent moves it up by 1000 places, so the value
    // is 0.1: neither the zeros nor the exponent may be judged alone.
    expect_like_strtof("0." + std::string(1000, '0') + "1e1000");
    expect_like_strtof("1e-99999999999999999999");
    expect_like_strtof("0.0000000000000000000000000000000000000000000007");
    expect_like_strtof("3.4028235e38");
    // The halfway point between the largest float and 2^128 is about 3.40282357e38. The line above
    // lies below it and rounds to the largest float; this one lies beyond it and overflows.
    expect_like_strtof("3.4028236e38");
}

// Many numbers in one file, each followed by white space, as real files hold
// them: most are read straight from the buffer, and the file spans several
// buffer refills. Near-midpoint decimals with up to 16 digits are where a
// conversion through double could round twice.
TEST(TextNumber, ReadsManyNumbersInAFileLikeStrtof) {
    std::mt19937 rng(5);
    std::vector<std::string> tokens;
    const auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
        return d;
    };
    for (int i = 0; i < 60000; ++i) {
        std::string t = (rng() % 3 == 0) ? "-" : (rng() % 2) ? "+" : "";
        if (rng() % 4 == 0) {
            t += digits(1 + static_cast<int>(rng() % 10));  // no point
        } else {
            // Both digit strings may be empty, so the added 1 makes sure that at least one digit
            // is there, as in ".1".
            t += digits(static_cast<int>(rng() % 10)) + "." + digits(static_cast<int>(rng() % 10)) + "1";
        }
        // The integer part has at most 10 digits and the exponent is at most 25, so the value
        // stays under 1e35.
        if (rng() % 3 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 56) - 30);  // stays in range
        tokens.push_back(t);
    }
    for (int i = 0; i < 60000; ++i) {
        const float low = std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x7f000000u));
        const double middle = (double{low} + double{std::nextafter(low, std::numeric_limits<float>::infinity())}) / 2;
        char text[64];
        // Printed to between 9 and 16 significant digits, most midpoints are cut to a decimal just
        // beside the tie, where the last digits decide which float is nearest.
        std::snprintf(text, sizeof text, "%.*g", 9 + static_cast<int>(rng() % 8), middle);
        tokens.push_back(text);
    }
    // Floats from 2^24 on are 2 apart, so 16777217 is a tie that goes to the even 16777216, and
    // 16777219 one that goes up to 16777220. With .000001 added, the first is past the tie and
    // gives 16777218.
    for (const char* t : {"16777217", "16777219", "16777217.000001", "16777216.99999", "33554434", "33554438",
                          "0.000000059604644775390625", "1e22", "1e23", "9007199254740993", "4e-23",
                          "12345678901234567890123", "0.1", "3.4028235e38"})
        tokens.push_back(t);
    // Mixes the three groups, so that numbers of different shapes follow one another in the file.
    std::shuffle(tokens.begin(), tokens.end(), rng);

    std::string text;
    for (const auto& t : tokens) text += t + ((rng() % 4) ? " " : "\n");
    const scanned got = scan_all(text);
    EXPECT_EQ(got.last, number_status::end_of_data);
    ASSERT_EQ(got.numbers.size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i)
        ASSERT_EQ(bits(got.numbers[i]), bits(std::strtof(tokens[i].c_str(), nullptr))) << tokens[i];
    const scanned bulk = scan_in_bulk(text);
    EXPECT_EQ(bulk.last, number_status::end_of_data);
    ASSERT_EQ(bulk.numbers.size(), tokens.size());
    // The one-by-one results have just been matched to strtof, so they serve as the reference for
    // the bulk reader.
    for (std::size_t i = 0; i < tokens.size(); ++i) ASSERT_EQ(bits(bulk.numbers[i]), bits(got.numbers[i])) << tokens[i];
    EXPECT_EQ(count_or_fail(text), static_cast<std::int64_t>(tokens.size()));
}

// The common short shape (under 10^7, at most 7 decimals) is converted
// without looking for midpoints between floats. Every such midpoint, written
// exactly, must round to even, and its neighbours one last decimal away must
// round to the nearer float, as strtof does.
TEST(TextNumber, ShortNumbersAtAndBesideMidpointsRoundLikeStrtof) {
    std::mt19937 rng(11);
    std::vector<std::string> tokens;
    // From 2^17 on, floats are at most 2^-7 apart, so their midpoints have at
    // most 7 decimals; below 10^7 they have at most 7 integer digits.
    for (int i = 0; i < 20000; ++i) {
        const float low = std::uniform_real_distribution<float>(131072.0f, 9999999.0f)(rng);
        // For example, 131072.0078125 lies halfway between the floats 131072 and 131072.015625,
        // and "%.7f" prints it exactly.
        const double middle = (double{low} + double{std::nextafter(low, 1e9f)}) / 2;
        // Doubles in this range are less than 2e-9 apart, so adding 1e-7 moves the seventh printed
        // decimal by one and takes the value off the tie.
        for (const double offset : {0.0, -1e-7, 1e-7}) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%.7f", rng() % 2 ? "-" : "", middle + offset);
            tokens.push_back(text);
        }
    }
    std::string text;
    for (const auto& t : tokens) text += t + "\n";
    const scanned bulk = scan_in_bulk(text);
    EXPECT_EQ(bulk.last, number_status::end_of_data);
    ASSERT_EQ(bulk.numbers.size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i)
        ASSERT_EQ(bits(bulk.numbers[i]), bits(std::strtof(tokens[i].c_str(), nullptr))) << tokens[i];
}

// The counting pass decides "in range" from the digits alone where it can;
// it must agree with the conversion, above all next to the float limit.
TEST(CountTextNumbers, AgreesWithTheConversionAboutTheFloatRange) {
    test_support::temp_dir dir;
    const auto path = (dir / "w.txt").string();
    // The long integers sit at the limit: the one ending in 8 is exactly halfway between the
    // largest float and 2^128, and such a tie overflows, while the one ending in 7 still rounds
    // down. Others move the point far from the exponent: 0.00000000001e49 is just 1e38, and -0e999
    // is a zero however large its exponent.
    for (const std::string number :
         {"3.4028234e38", "3.40282356e38", "3.4028236e38", "340282356779733661637539395458142568447",
          "340282356779733661637539395458142568448", "0.0000340282357e43", "99999999999999999999e18",
          "1e38", "9.9e38", "1e39", "-1e39", "1e-45", "1e-46", "-0e999", "0.00000000001e49"}) {
        // The neighbours make a good text count 3, and show that the scan goes on after the number
        // under test.
        const std::string text = "1 " + number + " 2\n";
        test_support::write_file(path, text);
        // Stays at -1 if the count throws, which is what a number out of range must lead to.
        std::int64_t counted = -1;
        try {
            counted = samples::count_input(path, samples::form::text, 1, test_support::team_size).items;
        } catch (const platform::error&) {
        }
        const scanned loaded = scan_all(text);
        const bool in_range = loaded.last == number_status::end_of_data;
        EXPECT_EQ(counted, in_range ? 3 : -1) << number;
        errno = 0;
        const float want = std::strtof(number.c_str(), nullptr);
        EXPECT_EQ(in_range, !(errno == ERANGE && std::isinf(want))) << number;
    }
}

TEST(CountTextNumbers, NamesThePathAndLineOfTheFault) {
    test_support::temp_dir dir;
    const auto path = (dir / "w.txt").string();
    const auto count = [&](const std::string& text) {
        test_support::write_file(path, text);
        return samples::count_input(path, samples::form::text, 1, test_support::team_size).items;
    };
    EXPECT_EQ(count("1 2 3\n4\n\n"), 4);
    // Gives the error's text, or "no error" if the count succeeds, so that a missing error shows
    // up as a plain mismatch in the comparison.
    const auto message = [&](const std::string& text) -> std::string {
        try {
            count(text);
        } catch (const platform::error& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message("1 2\n3 x"), "error reading file " + path + ": not a number on line 2\n");
    EXPECT_EQ(message("\n\n\n1e39"), "error reading file " + path + ": number out of range on line 4\n");
    // Far into a file, past the first buffer.
    std::string long_text;
    for (int i = 0; i < 30000; ++i) long_text += "1.5 -2.25\n";
    EXPECT_EQ(message(long_text + "3 x"), "error reading file " + path + ": not a number on line 30001\n");
    EXPECT_EQ(message(long_text + "\n1e39 1"), "error reading file " + path + ": number out of range on line 30002\n");
}

}  // namespace
