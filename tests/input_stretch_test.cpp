// Loading an input a stretch at a time must hand over exactly the floats the
// whole-buffer loading gives, in order, in stretches of the size asked for,
// from every kind of source: a binary file, a text file of many parts, a
// stream held as it came, and a file that changed since it was counted.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "samples/input.hpp"
#include "support.hpp"

namespace {

using samples::form;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

std::vector<std::uint32_t> bits_of(std::span<const float> values) {
    std::vector<std::uint32_t> bits;
    for (const float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

platform::file_handle open_again(const std::string& path, const samples::counted_input& counted) {
    return samples::reads_file_again(counted) ? platform::open_for_reading(path) : platform::file_handle{};
}

// The whole-buffer loading of a file: the reference.
std::vector<float> load_whole(const std::string& path, form f, int per_item, int threads) {
    samples::counted_input counted = samples::count_input(path, f, per_item, threads);
    std::vector<float> floats(static_cast<std::size_t>(counted.items * per_item));
    samples::load_input(path, open_again(path, counted), f, counted, floats, threads);
    return floats;
}

struct stretched {
    std::vector<float> floats;
    std::vector<std::size_t> sizes;
};

stretched load_stretched(const std::string& path, samples::counted_input& counted, form f, int per_item,
                         std::size_t stretch, int threads) {
    stretched got;
    // As many floats as the whole loading fills: a short last item padded with zeros.
    const std::size_t total = static_cast<std::size_t>(counted.items) * static_cast<std::size_t>(per_item);
    samples::load_input_in_stretches(path, open_again(path, counted), f, counted, total, stretch, threads,
                                     [&](std::span<float> part) {
                                         got.floats.insert(got.floats.end(), part.begin(), part.end());
                                         got.sizes.push_back(part.size());
                                     });
    return got;
}

// Every stretch but the last has the size asked for, and none is empty.
void expect_stretch_sizes(const stretched& got, std::size_t stretch, const std::string& what) {
    for (std::size_t k = 0; k < got.sizes.size(); ++k) {
        if (k + 1 < got.sizes.size()) {
            EXPECT_EQ(got.sizes[k], stretch) << what << " stretch " << k;
        } else {
            EXPECT_GE(got.sizes[k], 1u) << what;
            EXPECT_LE(got.sizes[k], stretch) << what;
        }
    }
}

// About 9 MiB of text: more than two of the parts a file is cut into at most,
// with numbers of several shapes and a lone number at the end.
std::string long_text() {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-1000.0, 1000.0);
    std::string text;
    char number[64];
    for (int k = 0; k < 900001; ++k) {
        if (k % 3 == 0) {
            std::snprintf(number, sizeof number, "%.6f\n", value(random));
        } else if (k % 3 == 1) {
            std::snprintf(number, sizeof number, "%.3e ", value(random));
        } else {
            std::snprintf(number, sizeof number, "%d\t", static_cast<int>(value(random)));
        }
        text += number;
    }
    return text;
}

std::string random_bytes(std::size_t count) {
    std::mt19937 random(5);
    std::string bytes(count, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0x3f);  // finite floats only
    return bytes;
}

struct input_case {
    const char* name;
    form f;
    int per_item;
    std::string bytes;
};

std::vector<input_case> inputs() {
    return {
        {"text, long", form::text, 1, long_text()},
        {"text, pairs, a lone last number", form::text, 2, "1 2 3 4 5"},
        {"binary, trailing bytes", form::binary, 2, random_bytes(8 * 300001 + 5)},
        {"binary, values", form::binary, 1, random_bytes(4 * 1000 + 3)},
    };
}

TEST(InputStretches, HandOverTheFloatsOfTheWholeLoadingInStretches) {
    temp_dir dir;
    const std::string path = (dir / "in").string();
    for (const auto& c : inputs()) {
        write_file(path, c.bytes);
        for (const int threads : {1, 2, 3}) {
            const std::vector<float> want = load_whole(path, c.f, c.per_item, threads);
            for (const std::size_t stretch : {std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
                const std::string what = std::string(c.name) + ", " + std::to_string(threads) + " threads, stretch " +
                                         std::to_string(stretch);
                samples::counted_input counted = samples::count_input(path, c.f, c.per_item, threads);
                const stretched got = load_stretched(path, counted, c.f, c.per_item, stretch, threads);
                EXPECT_TRUE(bits_of(got.floats) == bits_of(want)) << what;
                expect_stretch_sizes(got, stretch, what);
            }
        }
    }
}

#if !defined(_WIN32)
// A FIFO's bytes, written by a thread of the test as the counting pass reads them.
samples::counted_input count_through_fifo(const temp_dir& dir, const std::string& bytes, form f, int per_item,
                                          int threads, std::uint64_t hold_in_memory,
                                          samples::stream_floats keep = samples::stream_floats::kept) {
    const std::string fifo = (dir / "fifo").string();
    const test_support::fifo_writer writer(fifo, bytes);
    return samples::count_input(fifo, f, per_item, threads, hold_in_memory, keep);
}

// Held in memory, or beyond a few bytes on disk but for the block being
// filled: handed over in stretches, or loaded whole, the same floats. Five
// blocks and a part are loaded whole a block a thread, on teams that share
// them evenly and unevenly.
TEST(InputStretches, AStreamHeldAsItCameIsHandedOverTheSame) {
    temp_dir dir;
    const std::string path = (dir / "in").string();
    std::vector<input_case> cases = inputs();
    cases.push_back({"binary, five blocks and a part", form::binary, 2,
                     random_bytes(samples::held_block_bytes * 5 + 8 * 7 + 3)});
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        const std::vector<float> want = load_whole(path, c.f, c.per_item, 2);
        for (const std::uint64_t hold : {UINT64_MAX, std::uint64_t{1}}) {
            for (const std::size_t stretch : {std::size_t{5}, std::size_t{1} << 20}) {
                const std::string what = std::string(c.name) + ", stretch " + std::to_string(stretch) + ", held " +
                                         (hold == 1 ? "on disk" : "in memory");
                samples::counted_input counted = count_through_fifo(dir, c.bytes, c.f, c.per_item, 2, hold);
                ASSERT_FALSE(samples::reads_file_again(counted)) << what;
                // More than one block of floats: on disk when the memory held may take is a byte.
                if (c.bytes.size() > (std::size_t{4} << 20)) {
                    EXPECT_EQ(std::get<samples::held_floats>(counted.source).on_disk(), hold == 1) << what;
                }
                const stretched got = load_stretched((dir / "fifo").string(), counted, c.f, c.per_item, stretch, 2);
                EXPECT_TRUE(bits_of(got.floats) == bits_of(want)) << what;
                expect_stretch_sizes(got, stretch, what);
            }
            for (const int threads : {1, 2, 3}) {
                samples::counted_input counted = count_through_fifo(dir, c.bytes, c.f, c.per_item, 2, hold);
                std::vector<float> whole(want.size());
                samples::load_input((dir / "fifo").string(), {}, c.f, counted, whole, threads);
                EXPECT_TRUE(bits_of(whole) == bits_of(want))
                    << c.name << (hold == 1 ? ", held on disk" : "") << ", " << threads << " threads";
            }
        }
    }
}

// A stream only counted, for a run with no room to hold it, gives the count
// of one held, and no floats: loading it is the allocation failure.
TEST(InputStretches, AStreamOnlyCountedCountsTheSameAndHoldsNothing) {
    temp_dir dir;
    std::vector<input_case> cases = inputs();
    cases.push_back({"binary, five blocks and a part", form::binary, 2,
                     random_bytes(samples::held_block_bytes * 5 + 8 * 7 + 3)});
    for (const auto& c : cases) {
        const samples::counted_input held = count_through_fifo(dir, c.bytes, c.f, c.per_item, 2, UINT64_MAX);
        samples::counted_input counted =
            count_through_fifo(dir, c.bytes, c.f, c.per_item, 2, 0, samples::stream_floats::counted_only);
        EXPECT_EQ(counted.items, held.items) << c.name;
        EXPECT_EQ(counted.floats, held.floats) << c.name;
        EXPECT_FALSE(std::get<samples::held_floats>(counted.source).on_disk()) << c.name;
        if (counted.floats == 0) continue;
        std::vector<float> whole(static_cast<std::size_t>(counted.items) * static_cast<std::size_t>(c.per_item));
        EXPECT_THROW(samples::load_input((dir / "fifo").string(), {}, c.f, counted, whole, 2), std::bad_alloc)
            << c.name;
    }
}
#endif

// A file whose numbers moved after counting is read again from the start,
// as the whole loading reads it; one that lost numbers is a read error.
TEST(InputStretches, AFileChangedSinceCountingIsReadAgain) {
    temp_dir dir;
    const std::string path = (dir / "in.txt").string();
    const std::string text = long_text();
    std::string moved = "7 " + text;
    moved.erase(moved.find_last_not_of(" \t\r\n") + 1);
    moved.erase(moved.find_last_of(" \t\r\n") + 1);
    write_file(path, moved);
    const std::vector<float> want = load_whole(path, form::text, 1, 2);
    for (const int threads : {1, 2}) {
        write_file(path, text);
        samples::counted_input counted = samples::count_input(path, form::text, 1, threads);
        write_file(path, moved);
        const stretched got = load_stretched(path, counted, form::text, 1, 100000, threads);
        EXPECT_TRUE(bits_of(got.floats) == bits_of(want)) << threads;

        write_file(path, text);
        counted = samples::count_input(path, form::text, 1, threads);
        write_file(path, text.substr(0, text.size() / 2));
        try {
            load_stretched(path, counted, form::text, 1, 100000, threads);
            ADD_FAILURE() << "a shortened file loaded with " << threads << " threads";
        } catch (const platform::error& e) {
            EXPECT_EQ(std::string(e.what()), "error reading file " + path + "\n") << threads;
        }
    }
}

}  // namespace
