#include "spektra/buffer.hpp"

#include <algorithm>
#include <array>
#include <new>

#include "fft/bit_reversal.hpp"
#include "fft/fft.hpp"
#include "platform/background.hpp"
#include "platform/error.hpp"
#include "platform/scratch.hpp"
#include "samples/byte_order.hpp"
#include "samples/complex_file.hpp"
#include "samples/messages.hpp"
#include "spektra/run.hpp"

namespace spektra {

namespace {

using record = std::complex<float>;

constexpr std::uint64_t record_bytes = sizeof(record);

// From 2^24 records (128 MiB) a binary output held in memory is the buffer
// itself: the write it saves runs on one thread while the transform runs on
// all. Below that the copy is short, and reserving the file and its small
// pages cost more (1.04–1.07 × the run at 2^23, 1.02 at 2^22 and 1.05 at
// 2^20, on two threads).
constexpr int mapped_output_from = 24;

// Records written out before their memory is given back: 16 MiB, whole
// huge pages and two of the output writer's write-back steps.
constexpr std::size_t written_stretch = std::size_t{2} << 20;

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

// Batches 0 .. count−1, each fetched into one of two slots (read, which
// gives the records to compute on), computed, and put back (write). While
// one batch is computed, the background writes the one before and reads
// the next into the other slot. A single batch has nothing to overlap.
template <class Read, class Compute, class Write>
void in_turn(std::size_t count, Read read, Compute compute, Write write) {
    if (count == 0) return;
    std::array<std::span<record>, 2> batches;
    batches[0] = read(std::size_t{0}, 0);
    platform::background moving;
    for (std::size_t b = 0; b < count; ++b) {
        if (count > 1) {
            moving.start([&, b] {
                if (b > 0) write(b - 1, batches[(b - 1) % 2]);
                if (b + 1 < count) batches[(b + 1) % 2] = read(b + 1, static_cast<int>((b + 1) % 2));
            });
        }
        compute(b, batches[b % 2]);
        moving.wait();
    }
    write(count - 1, batches[(count - 1) % 2]);
}

void to_file_order(std::span<record> records) {
    if constexpr (!samples::memory_order_is_file_order) {
        float* const parts = reinterpret_cast<float*>(records.data());
        for (std::size_t i = 0; i < 2 * records.size(); ++i) samples::store_le_float(parts[i], parts + i);
    }
}

}  // namespace

transform_buffer::transform_buffer(const fft::disk_plan& plan, const std::string& infile,
                                   const std::string& outfile, samples::form f, std::uint64_t budget, int threads)
    : plan_(plan), outfile_(outfile), form_(f), threads_(threads) {
    // A binary output replaced when complete is the storage itself, in
    // memory where its file system is held in memory (for large runs), else
    // as scratch on disk: no copy at the end. Only then is the output asked
    // about before the save: asking makes a file beside it for a moment.
    const bool binary = f == samples::form::binary;
    if (plan_.in_memory()) {
        if (binary && plan_.k >= mapped_output_from && platform::in_memory_file_system(outfile)) {
            storage_ = mapped_output_storage(records(), plan_.group(), outfile,
                                             platform::output_writer::way_for(outfile, infile), threads);
        }
        if (!storage_) storage_ = memory_storage(records(), plan_.group());
        return;
    }
    const std::uint64_t groups = fft::groups_held * plan_.group() * record_bytes;
    const std::uint64_t memory_left = budget > groups ? budget - groups : 0;
    const platform::output_way way = platform::output_writer::way_for(outfile, infile);
    if (binary) storage_ = output_storage(records(), plan_.group(), memory_left, outfile, way);
    // Scratch of its own may go beside an output that is replaced, in a
    // directory that takes new files; not beside a device's.
    if (!storage_) {
        const bool replaced = way == platform::output_way::replaced;
        storage_ = scratch_storage(records(), plan_.group(), memory_left, replaced ? outfile : std::string(), outfile);
    }
}

transform_buffer::transform_buffer(const fft::disk_plan& plan, std::unique_ptr<storage> kept,
                                   const std::string& outfile, samples::form f, int threads)
    : plan_(plan), outfile_(outfile), form_(f), threads_(threads), storage_(std::move(kept)) {}

void transform_buffer::load(const std::string& infile, samples::counted_input& counted, platform::channel& shown) {
    // In the plan's order as it is where one group holds all and the storage
    // has them in memory; otherwise transposed into the groups.
    if (const std::span<record> all = storage_->whole(); plan_.in_memory() && !all.empty()) {
        samples::load_records(infile, form_, counted, all, threads_);
        return;
    }
    const std::size_t m = plan_.group();
    const std::size_t regions = plan_.regions();
    const std::size_t stretch = m / regions;  // of each region in each chunk
    const int bits = plan_.k - plan_.g;
    record* const rows = storage_->group(0).data();

    platform::file_handle file;
    if (samples::reads_file_again(counted)) {
        file = platform::open_for_reading(infile);
        if (!file) throw samples::cannot_open(infile);
    }
    // Chunk c of the input, M records in order, leaves a stretch for every
    // region r, at c·stretch in it: the records of indices r, r + R, ...
    // written in the background while the next chunk is read.
    platform::background writing;
    std::uint64_t chunk = 0;
    step(shown, "reading", records());
    const auto take = [&](std::span<float> floats) {
        advance(shown, m);
        writing.wait();
        transpose(reinterpret_cast<const record*>(floats.data()), rows, stretch, regions, threads_);
        const std::uint64_t c = chunk++;
        writing.start([this, rows, c, m, regions, stretch, bits] {
            for (std::size_t r = 0; r < regions; ++r) {
                const std::uint64_t at = fft::detail::reverse_bits(r, static_cast<unsigned>(bits)) * m + c * stretch;
                storage_->put_back(at, std::span(rows + r * stretch, stretch));
            }
        });
    };
    samples::load_input_in_stretches(infile, std::move(file), form_, counted, 2 * records(), 2 * m, threads_, take);
    writing.wait();
}

void transform_buffer::transform(int sign, platform::channel& shown) {
    const std::size_t m = plan_.group();
    // The last pass leaves the records as the output has them: the forward
    // transform divided by N, which the engine does in its last stage, and
    // in the file's byte order where the scratch is the output.
    const std::size_t divisor = sign < 0 ? static_cast<std::size_t>(records()) : 0;
    const auto finish = [&](std::span<record> data) {
        if (storage_->is_output()) to_file_order(data);
    };

    // Slot a holds the records whose bit reversal puts them in block a: a
    // transform of M records of its own does the first g stages.
    const std::string of = " of " + std::to_string(plan_.late.size() + 1);
    step(shown, "pass 1" + of, plan_.regions());
    fft::plan first(m, sign, plan_.late.empty() ? divisor : 0);  // its twiddle factors found once for every slot
    in_turn(
        plan_.regions(), [&](std::size_t a, int slot) { return storage_->fetch(a * m, m, slot); },
        [&](std::size_t, std::span<record> g) {
            first.execute(g, threads_);
            advance(shown, 1);
            if (plan_.late.empty()) finish(g);
        },
        [&](std::size_t a, std::span<record> g) { storage_->put_back(a * m, g); });

    // Late passes come with scratch: their rows are gathered from it.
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
            return (std::uint64_t{b / steps} << (s + pass.depth)) + (std::uint64_t{j} << s) + b % steps * row;
        };
        const auto read_rows = [&](std::size_t b, int slot) {
            const auto into = storage_->group(slot);
            for (std::size_t j = 0; j < rows; ++j) storage_->read(place(b, j), into.subspan(j * row, row));
            return into;
        };
        const auto write_rows = [&](std::size_t b, std::span<record> from) {
            for (std::size_t j = 0; j < rows; ++j) {
                storage_->put_back(place(b, j), from.subspan(j * row, row));
                if (last) storage_->finished(place(b, j), row);
            }
        };
        step(shown, "pass " + std::to_string(&pass - plan_.late.data() + 2) + of, blocks * steps);
        in_turn(blocks * steps, read_rows, [&](std::size_t b, std::span<record> data) {
            fft::late_stages_on_rows(data, row, s, pass.depth, b % steps * row, sign, threads_, last ? divisor : 0);
            advance(shown, 1);
            if (last) finish(data);
        }, write_rows);
    }
}

void transform_buffer::save(platform::channel& shown) {
    if (storage_->is_output()) {
        storage_->finish();
        return;
    }
    platform::output_writer out(outfile_);
    const std::size_t m = plan_.group();
    step(shown, "writing", plan_.regions());
    in_turn(
        plan_.regions(), [&](std::size_t a, int slot) { return storage_->fetch(a * m, m, slot); },
        [&](std::size_t a, std::span<record> data) {
            // Records in memory give their pages back as they are written,
            // so that the output's new pages can be theirs: pages the
            // system has not handed out before come slowly on a virtual
            // machine, and a large run into ext4 that took all its output's
            // pages fresh took twice as long.
            for (std::size_t at = 0; at < data.size(); at += written_stretch) {
                const auto piece = data.subspan(at, std::min(written_stretch, data.size() - at));
                samples::write_records(out, form_, piece, threads_);
                storage_->release(a * m + at, piece.size());
            }
            advance(shown, 1);
        },
        [](std::size_t, std::span<record>) {});
    out.finish();
    storage_.reset();
}

}  // namespace spektra
