#include "samples/complex_file.hpp"

#include "samples/byte_order.hpp"
#include "samples/error.hpp"
#include "samples/file_io.hpp"
#include "samples/text_format.hpp"

namespace samples {

namespace {
constexpr std::int64_t record_bytes = 8;

// std::complex<float> is laid out as float[2], real part first.
std::span<float> parts_of(std::span<complex_record> buffer) {
    return {reinterpret_cast<float*>(buffer.data()), buffer.size() * 2};
}
}  // namespace

counted_input count_records(const std::string& path, char format) { return count_input(path, format, 2); }

void load_records(const std::string& path, char format, counted_input& counted, std::span<complex_record> buffer) {
    // A lone trailing number leaves its record's imaginary part at zero.
    load_input(path, format, counted, parts_of(buffer), "error opening file ");
}

void save_records(const std::string& path, char format, std::span<const complex_record> buffer) {
    output_writer out(path);
    if (format == 'a') {
        write_lines(out, buffer.size(), 2 * max_part_chars + 2, [&](std::size_t i, char* p) {
            p = format_part(buffer[i].real(), p);
            *p++ = ' ';
            p = format_part(buffer[i].imag(), p);
            *p++ = '\n';
            return p;
        });
    } else if constexpr (memory_order_is_file_order) {
        // The records in memory are already the bytes of the file.
        out.write(std::as_bytes(buffer));
    } else {
        for (const complex_record& record : buffer) {
            char* p = out.room(record_bytes);
            store_le_float(record.real(), p);
            store_le_float(record.imag(), p + 4);
            out.commit(p + record_bytes);
        }
    }
    out.finish();
}

}  // namespace samples
