/*
 * Turns real floats into complex records (v, 0), from one whole buffer or a stretch at a time. The
 * input is counted first, and the same counted_input then goes to the load, which opens the path
 * again only where the count calls for it. Values pass through a pair_writer: text lines are
 * formatted and written directly, while binary pairs fill one half of a work area as the
 * background writes the other. The output is complete only after the writer's finish(), which also
 * writes a partly filled batch.
 */
#include "pairup/real_file.hpp"

#include <algorithm>
#include <string_view>

#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "platform/output.hpp"
#include "platform/scratch.hpp"
#include "samples/byte_order.hpp"
#include "samples/messages.hpp"
#include "samples/text_writer.hpp"
#include "text/format.hpp"

namespace pairup {

namespace {
constexpr std::int64_t value_bytes = 4;
}

samples::counted_input count_reals(const std::string& path, samples::form f, int threads,
                                   std::uint64_t hold_in_memory, samples::stream_floats keep) {
    return samples::count_input(path, f, 1, threads, hold_in_memory, keep);
}

namespace {
// The handle stays empty when the count says the file need not be read again. A failed open is
// thrown from here, with a message that depends on the form.
platform::file_handle open_again(const std::string& path, samples::form f, const samples::counted_input& counted) {
    platform::file_handle file;
    if (samples::reads_file_again(counted)) {
        file = platform::open_for_reading(path);
        if (!file) {
            if (f == samples::form::text) throw samples::cannot_open(path);
            throw platform::error("error opening binary file " + path + "\n");
        }
    }
    return file;
}

}  // namespace

void load_reals(const std::string& path, samples::form f, samples::counted_input& counted, std::span<float> buffer,
                int threads) {
    samples::load_input(path, open_again(path, f, counted), f, counted, buffer, threads);
}

pair_writer::pair_writer(std::string path, samples::form f, int threads, platform::output_writer::placement where,
                         std::size_t batch)
    : path_(std::move(path)), form_(f), threads_(threads), where_(where), batch_(batch) {}

void pair_writer::write(std::span<const float> values) {
    if (!out_) out_.emplace(path_, where_);
    platform::output_writer& out = *out_;
    if (form_ == samples::form::text) {
        char zero[text::max_part_chars];
        // The zero part is the same on each line, so it is formatted once and copied.
        const std::string_view zero_text(zero, text::format_part(0.0f, zero));
        // The callback makes line i at p and returns the end of it. It only reads what it
        // captures, so lines can be made on several threads.
        samples::write_lines(out, values.size(), samples::max_record_line, threads_, [&](std::size_t i, char* p) {
            p = text::format_part(values[i], p);
            *p++ = ' ';
            p = std::copy(zero_text.begin(), zero_text.end(), p);
            *p++ = '\n';
            return p;
        });
    } else {
        write_binary(values);
    }
}

void pair_writer::write_binary(std::span<const float> values) {
    // A value takes 8 bytes as a pair, so a batch of 65536 bytes holds 8192 values. The batch must
    // have room for at least one, or the loop below would never advance.
    const std::size_t per_batch = batch_ / (2 * value_bytes);
    // Both batches lie in one area, the second at offset batch_. It is allocated at the first
    // binary write, so text form holds none.
    if (!batches_) batches_ = platform::allocate_work_area(2 * batch_);
    for (std::size_t done = 0; done < values.size();) {
        // Takes what fits in the batch or what is left, whichever is less: with room for 8192,
        // 8000 filled and 500 values given, 192 complete this batch and 308 begin the other.
        const std::size_t count = std::min(per_batch - filled_, values.size() - done);
        // The batch written two turns ago is done: start() waited for it.
        char* const pairs = batches_.get() + static_cast<std::size_t>(next_) * batch_ + 2 * value_bytes * filled_;
        for (std::size_t i = 0; i < count; ++i) {
            samples::store_le_float(values[done + i], pairs + 2 * value_bytes * i);
            samples::store_le_float(0.0f, pairs + 2 * value_bytes * i + value_bytes);
        }
        filled_ += count;
        done += count;
        if (filled_ == per_batch) write_batch();
    }
}

void pair_writer::write_batch() {
    const auto bytes =
        std::as_bytes(std::span(batches_.get() + static_cast<std::size_t>(next_) * batch_, 2 * value_bytes * filled_));
    // The work holds its own copy of the span, as next_ and filled_ change below while it may
    // still be running. start() waits for the batch before, so batches reach the output one at a
    // time and in order.
    writing_.start([out = &*out_, bytes] { out->write(bytes); });
    next_ ^= 1;
    filled_ = 0;
}

void pair_writer::finish() {
    if (filled_ > 0) write_batch();
    // The background may still be using out_, so it must end before out_ is touched here. A failed
    // write is thrown at this point, before the output is finished.
    writing_.wait();
    // With no write() before, the output is opened now, so that an empty one is still completed.
    if (!out_) out_.emplace(path_, where_);
    out_->finish();
}

void save_pairs(const std::string& path, samples::form f, std::span<const float> buffer, int threads) {
    pair_writer out(path, f, threads);
    out.write(buffer);
    out.finish();
}

namespace {
conversion halved(const conversion& c) { return {c.stretch / 2, c.batch / 2}; }
}  // namespace

std::optional<conversion> conversion_within(samples::form f, std::uint64_t memory) {
    if (f == samples::form::text) return usual_conversion(f);
    // The stretches tried are 262144, 131072, 65536, 32768 and 16384 values. The next half, 8192,
    // is below the least, so the loop ends and the result is none.
    for (conversion cut = usual_conversion(f); cut.stretch >= least_stretch_values; cut = halved(cut)) {
        if (cut.bytes() <= memory) return cut;
    }
    return std::nullopt;
}

conversion least_binary_conversion() {
    conversion least = usual_conversion(samples::form::binary);
    while (least.stretch / 2 >= least_stretch_values) least = halved(least);
    return least;
}

void convert_in_stretches(const std::string& in, const std::string& out, samples::form f,
                          samples::counted_input& counted, const conversion& pieces, int threads,
                          platform::channel& shown, platform::output_writer::placement where) {
    pair_writer pairs(out, f, threads, where, pieces.batch);
    shown.step("converting", static_cast<std::uint64_t>(counted.floats));
    samples::load_input_in_stretches(in, open_again(in, f, counted), f, counted,
                                     static_cast<std::size_t>(counted.floats), pieces.stretch, threads,
                                     [&](std::span<float> values) {
                                         pairs.write(values);
                                         shown.advance(values.size());
                                     });
    // Reached only when the whole input was read: a failure while reading leaves by exception, and
    // the output is not finished.
    pairs.finish();
}

void convert_through_scratch(const std::string& in, const std::string& out, samples::form f,
                             samples::counted_input& counted, const conversion& pieces, std::uint64_t memory,
                             int threads, platform::channel& shown) {
    const auto floats = static_cast<std::size_t>(counted.floats);
    const platform::scratch held = platform::scratch::somewhere(std::uint64_t{floats} * sizeof(float), memory,
                                                                platform::is_standard_output(out) ? std::string() : out, in,
                                                                platform::scratch::holding::input);
    // Each value counts twice, once going to scratch and once coming back: 1000 values make 2000
    // units, and the line stands at 50% when the scratch is full.
    shown.step("converting", 2 * std::uint64_t{floats});
    std::uint64_t at = 0;
    samples::load_input_in_stretches(in, open_again(in, f, counted), f, counted, floats, pieces.stretch, threads,
                                     [&](std::span<float> values) {
                                         held.write(at, std::as_bytes(values));
                                         at += values.size_bytes();
                                         shown.advance(values.size());
                                     });
    // The writer must get its first write only after the loop above has copied the whole input,
    // since that write opens the output over the same file.
    pair_writer pairs(out, f, threads, platform::output_writer::placement::replace_or_in_place, pieces.batch);
    const std::size_t most = std::min(floats, pieces.stretch);
    const auto stretch = platform::allocate_work_area(most * sizeof(float));
    const std::span<float> values(reinterpret_cast<float*>(stretch.get()), most);
    for (std::size_t done = 0; done < floats;) {
        // The last part may be shorter: 600000 values in stretches of 262144 go as 262144, 262144
        // and 75712. `done` counts values, hence the scaling to a byte offset below.
        const auto part = values.first(std::min(values.size(), floats - done));
        held.read(std::uint64_t{done} * sizeof(float), std::as_writable_bytes(part));
        pairs.write(part);
        shown.advance(part.size());
        done += part.size();
    }
    pairs.finish();
}

}  // namespace pairup
