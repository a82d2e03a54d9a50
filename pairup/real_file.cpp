#include "pairup/real_file.hpp"

#include "samples/byte_order.hpp"
#include "samples/error.hpp"
#include "samples/file_io.hpp"
#include "samples/text_format.hpp"
#include "samples/text_number.hpp"

namespace pairup {

using samples::error;

namespace {
constexpr std::int64_t value_bytes = 4;
}

std::int64_t count_reals(const std::string& path, char format) {
    samples::file_handle file = samples::open_for_reading(path);
    if (format == 'a') {
        if (!file) throw error("error opening file " + path + "\n");
        samples::text_source in(std::move(file));
        return samples::count_text_numbers(in, path);
    }
    if (!file) throw error("file error: " + path + "\n");
    return samples::file_length(file).value_or(0) / value_bytes;
}

void load_reals(const std::string& path, char format, std::span<float> buffer) {
    samples::file_handle file = samples::open_for_reading(path);
    if (format == 'a') {
        if (!file) throw error("error opening file " + path + "\n");
        samples::text_source in(std::move(file));
        // Counting saw a number for every value; anything less means the file changed.
        if (samples::read_numbers(in, buffer).count != buffer.size()) throw error("error reading file " + path + "\n");
        return;
    }
    if (!file) throw error("error opening binary file " + path + "\n");
    const auto bytes = std::as_writable_bytes(buffer);
    const auto got = samples::read_fully(file, bytes);
    if (!got || *got != bytes.size()) throw error("error reading file " + path + "\n");
    for (float& value : buffer) value = samples::load_le_float(&value);
}

void save_pairs(const std::string& path, char format, std::span<const float> buffer) {
    samples::output_writer out(path);
    if (format == 'a') {
        char zero[samples::max_part_chars];
        const std::string_view zero_text(zero, samples::format_part(0.0f, zero));
        for (const float value : buffer) {
            char* p = out.room(2 * samples::max_part_chars + 2);
            p = samples::format_part(value, p);
            *p++ = ' ';
            p = std::copy(zero_text.begin(), zero_text.end(), p);
            *p++ = '\n';
            out.commit(p);
        }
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
