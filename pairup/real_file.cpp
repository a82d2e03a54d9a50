#include "pairup/real_file.hpp"

#include "samples/byte_order.hpp"
#include "samples/file_io.hpp"
#include "samples/text_format.hpp"

namespace pairup {

namespace {
constexpr std::int64_t value_bytes = 4;
}

samples::counted_input count_reals(const std::string& path, char format) {
    return samples::count_input(path, format, 1);
}

void load_reals(const std::string& path, char format, samples::counted_input& counted, std::span<float> buffer) {
    samples::load_input(path, format, counted, buffer, "error opening binary file ");
}

void save_pairs(const std::string& path, char format, std::span<const float> buffer) {
    samples::output_writer out(path);
    if (format == 'a') {
        char zero[samples::max_part_chars];
        const std::string_view zero_text(zero, samples::format_part(0.0f, zero));
        samples::write_lines(out, buffer.size(), 2 * samples::max_part_chars + 2, [&](std::size_t i, char* p) {
            p = samples::format_part(buffer[i], p);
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
