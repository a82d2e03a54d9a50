#include "samples/complex_file.hpp"

#include "samples/byte_order.hpp"
#include "samples/error.hpp"
#include "samples/file_io.hpp"
#include "samples/text_format.hpp"
#include "samples/text_number.hpp"

namespace samples {

namespace {
constexpr std::int64_t record_bytes = 8;

// std::complex<float> is laid out as float[2], real part first.
std::span<float> parts_of(std::span<complex_record> buffer) {
    return {reinterpret_cast<float*>(buffer.data()), buffer.size() * 2};
}
}  // namespace

std::int64_t count_records(const std::string& path, char format) {
    file_handle file = open_for_reading(path);
    if (format == 'a') {
        if (!file) throw error("error opening file " + path + "\n");
        text_source in(std::move(file));
        const std::int64_t numbers = count_text_numbers(in, path);
        return (numbers + 1) / 2;
    }
    if (!file) throw error("file error: " + path + "\n");
    return file_length(file).value_or(0) / record_bytes;
}

void load_records(const std::string& path, char format, std::span<complex_record> buffer) {
    file_handle file = open_for_reading(path);
    if (!file) throw error("error opening file " + path + "\n");
    const std::span<float> parts = parts_of(buffer);

    if (format == 'a') {
        text_source in(std::move(file));
        const numbers_read got = read_numbers(in, parts);
        if (got.count == parts.size()) return;
        // A lone number at the end is a record whose imaginary part is zero;
        // any other shortfall means the file changed since it was counted.
        if (got.status == number_status::end_of_data && got.count + 1 == parts.size()) {
            parts[got.count] = 0.0f;
            return;
        }
        throw error("error reading file " + path + "\n");
    }

    const auto bytes = std::as_writable_bytes(parts);
    const auto got = read_fully(file, bytes);
    if (!got || *got != bytes.size()) throw error("error reading file " + path + "\n");
    for (float& part : parts) part = load_le_float(&part);
}

void save_records(const std::string& path, char format, std::span<const complex_record> buffer) {
    output_writer out(path);
    if (format == 'a') {
        for (const complex_record& record : buffer) {
            char* p = out.room(2 * max_part_chars + 2);
            p = format_part(record.real(), p);
            *p++ = ' ';
            p = format_part(record.imag(), p);
            *p++ = '\n';
            out.commit(p);
        }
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
