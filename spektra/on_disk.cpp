#include "spektra/on_disk.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <future>
#include <new>
#include <system_error>

#include "fft/bit_reversal.hpp"
#include "fft/fft.hpp"
#include "platform/error.hpp"
#include "samples/byte_order.hpp"
#include "samples/complex_file.hpp"
#include "samples/messages.hpp"

namespace spektra {

namespace {

using record = std::complex<float>;
using buffer_pair = std::array<std::span<record>, 2>;

constexpr std::uint64_t record_bytes = sizeof(record);

// out[r·rows + q] = in[q·columns + r]: every columns-th record of `in`, from
// record r on, gathered into row r of `out`. The rows are cut into blocks
// short enough that the records a block reads stay in the cache while it
// goes through its columns.
void transpose(const record* in, record* out, std::size_t rows, std::size_t columns, int threads) {
    constexpr std::size_t block = 64;
    const std::size_t blocks = (rows + block - 1) / block;
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t end = std::min(rows, (b + 1) * block);
        for (std::size_t r = 0; r < columns; ++r) {
            for (std::size_t q = b * block; q < end; ++q) out[r * rows + q] = in[q * columns + r];
        }
    }
}

// Batches 0 .. count−1, each read into one of the two buffers, computed,
// and written. While one batch is computed, a thread of its own writes the
// one before and reads the next into the other buffer; where no thread can
// be started, it does so in turn.
template <class Read, class Compute, class Write>
void in_turn(std::size_t count, const buffer_pair& buffers, Read read, Compute compute, Write write) {
    if (count == 0) return;
    read(std::size_t{0}, buffers[0]);
    for (std::size_t b = 0; b < count; ++b) {
        const auto move_data = [&, b] {
            if (b > 0) write(b - 1, buffers[(b - 1) % 2]);
            if (b + 1 < count) read(b + 1, buffers[(b + 1) % 2]);
        };
        std::future<void> moving;
        try {
            moving = std::async(std::launch::async, move_data);
        } catch (const std::system_error&) {
            compute(b, buffers[b % 2]);
            move_data();
            continue;
        }
        compute(b, buffers[b % 2]);
        moving.get();
    }
    write(count - 1, buffers[(count - 1) % 2]);
}

void to_file_order(std::span<record> records) {
    if constexpr (!samples::memory_order_is_file_order) {
        float* const parts = reinterpret_cast<float*>(records.data());
        for (std::size_t i = 0; i < 2 * records.size(); ++i) samples::store_le_float(parts[i], parts + i);
    }
}

// True for an output that the output writer replaces through a temporary
// file (unless its directory refuses one): a new file, or a regular file
// with one name that is not the input.
bool replaced_when_complete(const std::string& infile, const std::string& outfile) {
    if (platform::is_standard_output(outfile) || platform::same_file(infile, outfile)) return false;
    std::error_code failed;
    const auto status = std::filesystem::status(outfile, failed);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    return std::filesystem::is_regular_file(status) && std::filesystem::hard_link_count(outfile, failed) == 1 && !failed;
}

}  // namespace

disk_buffer::disk_buffer(const fft::disk_plan& plan, const std::string& infile, const std::string& outfile,
                         samples::form f, int threads)
    : plan_(plan), outfile_(outfile), form_(f), threads_(threads) {
    const std::uint64_t bytes = records() * record_bytes;
    // A binary output replaced when complete is the scratch itself: no copy
    // at the end. Only a new file or a regular file of one name, not the
    // input, is opened now, and only to be replaced: opening one written in
    // place would empty it before the run has its output. An output that
    // cannot be opened so now is reported when it is written, as in memory.
    if (f == samples::form::binary && replaced_when_complete(infile, outfile)) {
        try {
            out_.emplace(outfile, platform::output_writer::placement::replace_only);
        } catch (const platform::error&) {
        }
    }
    if (out_) scratch_ = platform::scratch::of_output(*out_, bytes, outfile);
    scratch_is_output_ = scratch_.has_value();
    if (!scratch_) scratch_ = platform::scratch::in_temporary_directory(bytes, outfile);
}

void disk_buffer::load(const std::string& infile, samples::counted_input& counted, samples::progress& shown) {
    const std::size_t m = plan_.group();
    const std::size_t regions = plan_.regions();
    const std::size_t stretch = m / regions;  // of each region in each chunk
    const int bits = plan_.k - plan_.g;
    buffers_[0] = platform::allocate_raw_pages<record>(m);

    platform::file_handle file;
    if (samples::reads_file_again(counted)) {
        file = platform::open_for_reading(infile);
        if (!file) throw samples::cannot_open(infile);
    }
    // Chunk c of the input, M records in order, leaves a stretch for every
    // region r, at c·stretch in it: the records of indices r, r + R, ...
    std::future<void> writing;
    std::uint64_t chunk = 0;
    shown.step("reading", records());
    const auto take = [&](std::span<float> floats) {
        shown.advance(m);
        if (writing.valid()) writing.get();
        record* const rows = buffers_[0].get();
        transpose(reinterpret_cast<const record*>(floats.data()), rows, stretch, regions, threads_);
        const std::uint64_t c = chunk++;
        const auto write_rows = [this, rows, c, m, regions, stretch, bits] {
            for (std::size_t r = 0; r < regions; ++r) {
                const std::uint64_t at = fft::detail::reverse_bits(r, static_cast<unsigned>(bits)) * m + c * stretch;
                scratch_->write(at * record_bytes, std::as_bytes(std::span(rows + r * stretch, stretch)));
            }
        };
        try {
            writing = std::async(std::launch::async, write_rows);
        } catch (const std::system_error&) {
            write_rows();
        }
    };
    try {
        samples::load_input_in_stretches(infile, std::move(file), form_, counted, 2 * records(), 2 * m, threads_,
                                         take);
    } catch (...) {
        if (writing.valid()) writing.wait();
        throw;
    }
    if (writing.valid()) writing.get();
}

void disk_buffer::transform(int sign, samples::progress& shown) {
    const std::size_t m = plan_.group();
    if (!buffers_[1]) buffers_[1] = platform::allocate_raw_pages<record>(m);
    const buffer_pair buffers{group(0), group(1)};

    // Slot a holds the records whose bit reversal puts them in block a: a
    // transform of M records of its own does the first g stages.
    const auto read_group = [&](std::size_t a, std::span<record> into) {
        scratch_->read(a * m * record_bytes, std::as_writable_bytes(into));
    };
    const auto write_group = [&](std::size_t a, std::span<record> from) {
        scratch_->write(a * m * record_bytes, std::as_bytes(from));
    };
    const std::string of = " of " + std::to_string(plan_.late.size() + 1);
    shown.step("pass 1" + of, plan_.regions());
    in_turn(plan_.regions(), buffers, read_group, [&](std::size_t, std::span<record> g) {
        fft::fft_in_place(g, sign, threads_);
        shown.advance(1);
    }, write_group);

    for (const fft::late_pass& pass : plan_.late) {
        const int s = pass.first_stage;
        const std::size_t rows = std::size_t{1} << pass.depth;
        const std::size_t row = pass.stretch;
        const std::size_t steps = (std::size_t{1} << s) / row;  // rows along a stage's steps
        const std::size_t blocks = static_cast<std::size_t>(records() >> (s + pass.depth));
        const bool last = &pass == &plan_.late.back();
        // Batch b: block b / steps of 2^(s + depth) records, its rows from
        // step (b mod steps)·row on, 2^s records apart.
        const auto place = [&](std::size_t b, std::size_t j) {
            const std::uint64_t at = (std::uint64_t{b / steps} << (s + pass.depth)) + (std::uint64_t{j} << s) +
                                     b % steps * row;
            return at * record_bytes;
        };
        const auto read_rows = [&](std::size_t b, std::span<record> into) {
            for (std::size_t j = 0; j < rows; ++j) scratch_->read(place(b, j), std::as_writable_bytes(into.subspan(j * row, row)));
        };
        const auto write_rows = [&](std::size_t b, std::span<record> from) {
            for (std::size_t j = 0; j < rows; ++j) scratch_->write(place(b, j), std::as_bytes(from.subspan(j * row, row)));
        };
        shown.step("pass " + std::to_string(&pass - plan_.late.data() + 2) + of, blocks * steps);
        in_turn(blocks * steps, buffers, read_rows, [&](std::size_t b, std::span<record> data) {
            fft::late_stages_on_rows(data, row, s, pass.depth, b % steps * row, sign, threads_);
            shown.advance(1);
            if (!last) return;
            if (sign < 0) fft::scale_by_inverse(data, records(), threads_);
            if (scratch_is_output_) to_file_order(data);
        }, write_rows);
    }
}

void disk_buffer::save(samples::progress& shown) {
    if (scratch_is_output_) {
        out_->finish();
        return;
    }
    if (!out_) out_.emplace(outfile_);
    const std::size_t m = plan_.group();
    if (!buffers_[1]) buffers_[1] = platform::allocate_raw_pages<record>(m);
    shown.step("writing", plan_.regions());
    in_turn(plan_.regions(), buffer_pair{group(0), group(1)},
            [&](std::size_t a, std::span<record> into) {
                scratch_->read(a * m * record_bytes, std::as_writable_bytes(into));
            },
            [&](std::size_t, std::span<record> data) {
                samples::write_records(*out_, form_, data, threads_);
                shown.advance(1);
            },
            [](std::size_t, std::span<record>) {});
    out_->finish();
}

}  // namespace spektra
