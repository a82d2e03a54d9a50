#include "pairup/real_file.hpp"

#include <algorithm>
#include <string_view>

#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/output.hpp"
#include "samples/byte_order.hpp"
#include "samples/messages.hpp"
#include "samples/text_writer.hpp"
#include "text/format.hpp"

namespace pairup {

namespace {
constexpr std::int64_t value_bytes = 4;
}

samples::counted_input count_reals(const std::string& path, samples::form f, int threads,
                                   std::uint64_t hold_in_memory) {
    return samples::count_input(path, f, 1, threads, hold_in_memory);
}

namespace {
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

// Values converted in a stretch: a few MiB, so that the threads of the text
// reader and writer each get many lines, and the memory stays small.
constexpr std::size_t stretch_values = std::size_t{4} << 20;
}  // namespace

void load_reals(const std::string& path, samples::form f, samples::counted_input& counted, std::span<float> buffer,
                int threads) {
    samples::load_input(path, open_again(path, f, counted), f, counted, buffer, threads);
}

pair_writer::pair_writer(std::string path, samples::form f, int threads)
    : path_(std::move(path)), form_(f), threads_(threads) {}

void pair_writer::write(std::span<const float> values) {
    if (!out_) out_.emplace(path_);
    platform::output_writer& out = *out_;
    if (form_ == samples::form::text) {
        char zero[text::max_part_chars];
        const std::string_view zero_text(zero, text::format_part(0.0f, zero));
        samples::write_lines(out, values.size(), 2 * text::max_part_chars + 2, threads_, [&](std::size_t i, char* p) {
            p = text::format_part(values[i], p);
            *p++ = ' ';
            p = std::copy(zero_text.begin(), zero_text.end(), p);
            *p++ = '\n';
            return p;
        });
    } else {
        for (const float value : values) {
            char* p = out.room(2 * value_bytes);
            samples::store_le_float(value, p);
            samples::store_le_float(0.0f, p + value_bytes);
            out.commit(p + 2 * value_bytes);
        }
    }
}

void pair_writer::finish() {
    if (!out_) out_.emplace(path_);
    out_->finish();
}

void save_pairs(const std::string& path, samples::form f, std::span<const float> buffer, int threads) {
    pair_writer out(path, f, threads);
    out.write(buffer);
    out.finish();
}

void convert_in_stretches(const std::string& in, const std::string& out, samples::form f,
                          samples::counted_input& counted, int threads, samples::progress& shown) {
    pair_writer pairs(out, f, threads);
    shown.step("converting", static_cast<std::uint64_t>(counted.floats));
    samples::load_input_in_stretches(in, open_again(in, f, counted), f, counted,
                                     static_cast<std::size_t>(counted.floats), stretch_values, threads,
                                     [&](std::span<float> values) {
                                         pairs.write(values);
                                         shown.advance(values.size());
                                     });
    pairs.finish();
}

}  // namespace pairup
