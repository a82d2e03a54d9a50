// Large text files are read and written on several threads; every thread
// count must give the numbers, the failures with their lines, and the bytes
// of one thread. The plain one-number-at-a-time reader is the reference.
#include <gtest/gtest.h>

#include <omp.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "pairup/real_file.hpp"
#include "samples/complex_file.hpp"
#include "platform/error.hpp"
#include "samples/input.hpp"
#include "samples/text_reader.hpp"
#include "samples/text_source.hpp"
#include "support.hpp"

namespace {

using text::number_status;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

std::vector<int> thread_counts() { return {1, 2, 3, omp_get_num_procs()}; }

struct scanned {
    std::vector<float> numbers;
    number_status last;
    std::int64_t line;
};

// The reference: next_number, one number at a time, on one thread.
scanned scan_one_by_one(const std::string& path) {
    samples::text_source in(platform::open_for_reading(path), 1);
    scanned result;
    for (;;) {
        const auto next = samples::next_number(in);
        if (next.status != number_status::number) return {result.numbers, next.status, in.line};
        result.numbers.push_back(next.value);
    }
}

scanned scan_in_bulk(const std::string& path, std::size_t room, int threads) {
    samples::text_source in(platform::open_for_reading(path), threads);
    std::vector<float> numbers(room);
    const auto got = samples::read_numbers(in, numbers, threads);
    numbers.resize(got.count);
    return {numbers, got.status, in.line};
}

// The counting and loading passes of a run, which read a regular file in
// parts that the threads share: the count line's number, or the message.
struct run_result {
    std::string count;
    std::vector<float> numbers;
};

// The loading pass of a text input, opening the file again where it is read again.
void load_text(const std::string& path, samples::counted_input& counted, std::span<float> numbers, int threads) {
    platform::file_handle file;
    if (samples::reads_file_again(counted)) file = platform::open_for_reading(path);
    samples::load_input(path, std::move(file), samples::form::text, counted, numbers, threads);
}

run_result count_and_load(const std::string& path, int threads) {
    try {
        samples::counted_input counted = samples::count_input(path, samples::form::text, 1, threads);
        std::vector<float> numbers(static_cast<std::size_t>(counted.items));
        load_text(path, counted, numbers, threads);
        return {std::to_string(counted.items), numbers};
    } catch (const platform::error& e) {
        return {e.what(), {}};
    }
}

std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits;
    for (const float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

// About 3.3 MiB: several chunks of the threaded reader, and several parts of
// a file read in parts (cut at sixths of it on two or three threads), with
// every kind of white space between numbers of several shapes.
std::string big_text() {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1000.0, 1000.0);
    const char* separators[] = {" ", "\n", "\r\n", "\t", "  ", " \n\n"};
    std::string text;
    char number[64];
    for (int k = 0; k < 330000; ++k) {
        switch (k % 5) {
        case 0: std::snprintf(number, sizeof number, "%.6f", value(random)); break;
        case 1: std::snprintf(number, sizeof number, "%d", static_cast<int>(value(random))); break;
        case 2: std::snprintf(number, sizeof number, "%.9e", value(random)); break;
        case 3: std::snprintf(number, sizeof number, "%.20f", value(random) / 1e3); break;
        default: std::snprintf(number, sizeof number, "-.%d", k); break;
        }
        text += number;
        text += separators[random() % 6];
    }
    return text;
}

TEST(ThreadedText, ReadsAsOneThreadDoes) {
    temp_dir dir;
    const std::string path = (dir / "in.txt").string();
    const std::string text = big_text();
    write_file(path, text);
    const scanned want = scan_one_by_one(path);
    ASSERT_EQ(want.last, number_status::end_of_data);
    for (const int threads : thread_counts()) {
        const run_result run = count_and_load(path, threads);
        EXPECT_EQ(run.count, std::to_string(want.numbers.size())) << threads;
        EXPECT_TRUE(bits_of(run.numbers) == bits_of(want.numbers)) << threads;
        const scanned got = scan_in_bulk(path, text.size(), threads);
        EXPECT_EQ(got.last, number_status::end_of_data) << threads;
        EXPECT_EQ(got.line, want.line) << threads;
        EXPECT_TRUE(bits_of(got.numbers) == bits_of(want.numbers)) << threads;

        // Stopping when the room is full gives the numbers before it and
        // leaves the next one to be read; reading on, in bulk, gives the rest
        // (the file may have been read ahead of where the reading stopped).
        for (const std::size_t room : {std::size_t{1}, std::size_t{99999}, want.numbers.size() - 1}) {
            samples::text_source in(platform::open_for_reading(path), threads);
            std::vector<float> first(room);
            ASSERT_EQ(samples::read_numbers(in, first, threads).count, room);
            const std::vector<float> before(want.numbers.begin(),
                                            want.numbers.begin() + static_cast<std::ptrdiff_t>(room));
            EXPECT_TRUE(bits_of(first) == bits_of(before)) << threads << " " << room;
            const auto next = samples::next_number(in);
            ASSERT_EQ(next.status, number_status::number) << threads << " " << room;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(next.value), std::bit_cast<std::uint32_t>(want.numbers[room]))
                << threads << " " << room;
            std::vector<float> rest(text.size());
            const auto read_on = samples::read_numbers(in, rest, threads);
            EXPECT_EQ(read_on.status, number_status::end_of_data) << threads << " " << room;
            EXPECT_EQ(in.line, want.line) << threads << " " << room;
            rest.resize(read_on.count);
            const std::vector<float> after(want.numbers.begin() + static_cast<std::ptrdiff_t>(room) + 1,
                                           want.numbers.end());
            EXPECT_TRUE(bits_of(rest) == bits_of(after)) << threads << " " << room;
        }
    }
}

// A fault anywhere, above all next to the places where the file is cut
// between threads (in chunks as it is read, or in parts of the whole file),
// fails with the count before it and its line.
// Text as dense as it can be, with nothing after its last number, fills the
// room a window's part has for numbers exactly: it still ends there. (It was
// taken as unfinished, and a stream of it was held again and again.)
TEST(ThreadedText, DenseTextEndsWithItsLastNumber) {
    temp_dir dir;
    const std::string path = (dir / "in.txt").string();
    for (const char* text : {"1", "1 2", "1 2 3 4 5", "7\n8\n9", "-1 2"}) {
        write_file(path, text);
        const scanned want = scan_one_by_one(path);
        for (const int threads : thread_counts()) {
            const scanned got = scan_in_bulk(path, 100, threads);
            EXPECT_EQ(got.last, number_status::end_of_data) << text << ", " << threads << " threads";
            EXPECT_TRUE(bits_of(got.numbers) == bits_of(want.numbers)) << text << ", " << threads << " threads";
            EXPECT_EQ(got.line, want.line) << text << ", " << threads << " threads";
        }
    }
}

TEST(ThreadedText, FailsWhereOneThreadFails) {
    temp_dir dir;
    const std::string path = (dir / "in.txt").string();
    const std::string text = big_text();
    const std::size_t chunk = 512 * 1024;
    const std::size_t size = text.size();
    std::vector<std::size_t> places;
    for (const std::size_t base :
         {chunk / 3, chunk / 2, 2 * chunk / 3, chunk, chunk + chunk / 2, 3 * chunk, size / 3, size / 2, 2 * size / 3}) {
        for (const long shift : {-40L, -9L, -1L, 0L, 1L, 17L}) places.push_back(static_cast<std::size_t>(static_cast<long>(base) + shift));
    }
    for (const std::size_t place : places) {
        for (const char* fault : {"x", "1e39"}) {
            // The fault replaces the token at `place`.
            std::size_t begin = place;
            while (begin > 0 && !std::isspace(static_cast<unsigned char>(text[begin - 1]))) --begin;
            std::size_t end = place;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
            write_file(path, text.substr(0, begin) + fault + text.substr(end));
            const scanned want = scan_one_by_one(path);
            ASSERT_NE(want.last, number_status::end_of_data) << place << fault;
            const std::string kind =
                want.last == number_status::out_of_range ? "number out of range" : "not a number";
            for (const int threads : thread_counts()) {
                        const std::string message =
                    "error reading file " + path + ": " + kind + " on line " + std::to_string(want.line) + "\n";
                EXPECT_EQ(count_and_load(path, threads).count, message) << threads << " " << place << " " << fault;
                const scanned got = scan_in_bulk(path, text.size(), threads);
                EXPECT_EQ(got.last, want.last) << threads << " " << place << " " << fault;
                EXPECT_EQ(got.line, want.line) << threads << " " << place << " " << fault;
                EXPECT_EQ(got.numbers.size(), want.numbers.size()) << threads << " " << place << " " << fault;
            }
        }
    }
}

#if !defined(_WIN32)
// A stream that gives `bytes` and then, with `fails`, a read error instead
// of its end: a socket whose writing end goes with a byte it never read,
// which resets the connection (ECONNRESET) once the reader has read the rest.
class failing_stream {
public:
    failing_stream(std::string bytes, bool fails) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("socketpair failed");
        reader_ = platform::file_handle(ends[0]);
        if (fails && ::send(ends[0], "!", 1, MSG_NOSIGNAL) != 1) throw std::runtime_error("send failed");
        writer_ = std::thread([fd = ends[1], bytes = std::move(bytes)] {
            // A reader that goes early ends the writing, not the test with SIGPIPE.
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (put <= 0) break;
                done += static_cast<std::size_t>(put);
            }
            ::close(fd);
        });
    }
    ~failing_stream() { writer_.join(); }
    failing_stream(const failing_stream&) = delete;
    failing_stream& operator=(const failing_stream&) = delete;
    platform::file_handle reader() { return std::move(reader_); }

private:
    platform::file_handle reader_;
    std::thread writer_;
};
#endif

// A read that fails after a window that ends inside a number is a read
// error, whatever the cut-off part of the number would be on its own ("-",
// "1e", forty digits without their exponent), on every thread count and one
// number at a time. The tokens start at every place relative to the window,
// so that each of their prefixes ends one; ended cleanly, the same text is
// all numbers.
TEST(ThreadedText, ReadErrorWinsOverTheNumberItCutOff) {
#if defined(_WIN32)
    GTEST_SKIP() << "no stream here whose read fails after it has given bytes";
#else
    for (const std::string token : {"-1e-5", "-1234567890123456789012345678901234567890e-10"}) {
        for (std::size_t shift = 0; shift <= token.size(); ++shift) {
            std::string text(shift, ' ');
            while (text.size() < samples::window_bytes + samples::read_buffer_bytes / 2) text += token + " ";
            const std::size_t numbers = (text.size() - shift) / (token.size() + 1);
            for (const bool fails : {false, true}) {
                const std::string where = token + ", shift " + std::to_string(shift) + (fails ? ", failing" : ", clean");
                const number_status want = fails ? number_status::read_error : number_status::end_of_data;
                for (const int threads : thread_counts()) {
                    failing_stream stream(text, fails);
                    samples::text_source in(stream.reader(), threads);
                    std::vector<float> room(numbers + 1);
                    const auto got = samples::read_numbers(in, room, threads);
                    EXPECT_EQ(got.status, want) << where << ", " << threads << " threads";
                    if (!fails) {
                        EXPECT_EQ(got.count, numbers) << where << ", " << threads << " threads";
                    }
                }
                failing_stream stream(text, fails);
                samples::text_source in(stream.reader(), 1);
                number_status last = number_status::number;
                while (last == number_status::number) last = samples::next_number(in).status;
                EXPECT_EQ(last, want) << where << ", one at a time";
            }
        }
    }
#endif
}

// The end of the data in one part ends it for the parts after it, whatever
// they hold; a file that changed between the passes, its numbers no longer
// where they were counted, loads as one thread loads it.
TEST(ThreadedText, PartsEndWithTheDataAndFollowAChangedFile) {
    temp_dir dir;
    const std::string path = (dir / "in.txt").string();
    const std::string text = big_text();
    std::string marked = text;
    const std::size_t mark = marked.find(' ', text.size() / 4);
    marked[mark] = '\x1A';
    marked.replace(marked.find(' ', 3 * text.size() / 4), 1, " x ");
    write_file(path, marked);
    const scanned until_mark = scan_one_by_one(path);
    ASSERT_EQ(until_mark.last, number_status::end_of_data);

    // The same count of numbers, moved: one more in front, the last one gone.
    std::string moved = "7 " + text;
    moved.erase(moved.find_last_not_of(" \t\r\n") + 1);
    moved.erase(moved.find_last_of(" \t\r\n") + 1);
    for (const int threads : thread_counts()) {
        write_file(path, marked);
        const run_result run = count_and_load(path, threads);
        EXPECT_EQ(run.count, std::to_string(until_mark.numbers.size())) << threads;
        EXPECT_TRUE(bits_of(run.numbers) == bits_of(until_mark.numbers)) << threads;

        write_file(path, text);
        samples::counted_input counted = samples::count_input(path, samples::form::text, 1, threads);
        std::vector<float> numbers(static_cast<std::size_t>(counted.items));
        write_file(path, moved);
        const scanned now = scan_one_by_one(path);
        ASSERT_EQ(now.numbers.size(), numbers.size());
        load_text(path, counted, numbers, threads);
        EXPECT_TRUE(bits_of(numbers) == bits_of(now.numbers)) << threads;
    }
}

TEST(ThreadedText, WritesAsOneThreadDoes) {
    temp_dir dir;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> part(-2000.0f, 2000.0f);
    std::vector<samples::complex_record> records(300001);
    for (auto& r : records) r = {part(random), part(random)};
    std::vector<float> reals(300001);
    for (float& v : reals) v = part(random);

    // Plain "%f %f\n", which these values (none of them zero) print as.
    std::string want_records;
    std::string want_pairs;
    char line[128];
    for (const auto& r : records) {
        std::snprintf(line, sizeof line, "%f %f\n", static_cast<double>(r.real()), static_cast<double>(r.imag()));
        want_records += line;
    }
    for (const float v : reals) {
        std::snprintf(line, sizeof line, "%f %f\n", static_cast<double>(v), 0.0);
        want_pairs += line;
    }
    for (const int threads : thread_counts()) {
        samples::save_records((dir / "records.txt").string(), samples::form::text, records, threads);
        pairup::save_pairs((dir / "pairs.txt").string(), samples::form::text, reals, threads);
        EXPECT_TRUE(read_file(dir / "records.txt") == want_records) << threads;
        EXPECT_TRUE(read_file(dir / "pairs.txt") == want_pairs) << threads;
        // A write that fails while the threads print is reported as one thread reports it.
        if (test_support::has_full_device) {
            try {
                samples::save_records("/dev/full", samples::form::text, records, threads);
                ADD_FAILURE() << "no error writing to /dev/full with " << threads << " threads";
            } catch (const platform::error& e) {
                EXPECT_STREQ(e.what(), "error writing file /dev/full\n") << threads;
            }
        }
    }
}

}  // namespace
