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

samples::counted_input count_reals(const std::string& path, samples::form f, int threads) {
    return samples::count_input(path, f, 1, threads);
}

void load_reals(const std::string& path, samples::form f, samples::counted_input& counted, std::span<float> buffer,
                int threads) {
    platform::file_handle file;
    if (samples::reads_file_again(counted)) {
        file = platform::open_for_reading(path);
        if (!file) {
            if (f == samples::form::text) throw samples::cannot_open(path);
            throw platform::error("error opening binary file " + path + "\n");
        }
    }
    samples::load_input(path, std::move(file), f, counted, buffer, threads);
}

void save_pairs(const std::string& path, samples::form f, std::span<const float> buffer, int threads) {
    platform::output_writer out(path);
    if (f == samples::form::text) {
        char zero[text::max_part_chars];
        const std::string_view zero_text(zero, text::format_part(0.0f, zero));
        samples::write_lines(out, buffer.size(), 2 * text::max_part_chars + 2, threads, [&](std::size_t i, char* p) {
            p = text::format_part(buffer[i], p);
            *p++ = ' ';
            p = std::copy(zero_text.begin(), zero_text.end(), p);
            *p++ = '\n';
            return p;
        });
    } else {
        for (const float value : buffer) {
            char* p = out.room(2 * value_bytes);
            samples::store_le_float(value, p);
            samples::store_le_float(0.0f, p + value_bytes);
            out.commit(p + 2 * value_bytes);
        }
    }
    out.finish();
}

}  // namespace pairup
