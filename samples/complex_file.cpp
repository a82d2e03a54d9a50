/*
 * Handles complex samples as pairs of floats, so the shared float input code does the counting and
 * loading. The result of the count goes on to the load, where it decides whether the path is
 * opened again. Saving runs the same record writer that callers can use on an output of their own.
 */
#include "samples/complex_file.hpp"

#include "platform/file.hpp"
#include "platform/output.hpp"
#include "samples/byte_order.hpp"
#include "samples/messages.hpp"
#include "samples/text_writer.hpp"
#include "text/format.hpp"

namespace samples {

namespace {
constexpr std::int64_t record_bytes = 8;

// std::complex<float> is laid out as float[2], real part first.
std::span<float> parts_of(std::span<complex_record> buffer) {
    // Three records become six floats, record i at 2i and 2i + 1; the view shares the buffer's
    // storage, so filling it fills the records.
    return {reinterpret_cast<float*>(buffer.data()), buffer.size() * 2};
}
}  // namespace

counted_input count_records(const std::string& path, form f, int threads, std::uint64_t hold_in_memory,
                            stream_floats keep) {
    return count_input(path, f, 2, threads, hold_in_memory, keep);
}

void load_records(const std::string& path, form f, counted_input& counted, std::span<complex_record> buffer,
                  int threads) {
    platform::file_handle file;
    // Otherwise the handle stays unopened, and the load relies on what `counted` holds.
    if (reads_file_again(counted)) {
        file = platform::open_for_reading(path);
        if (!file) throw cannot_open(path);
    }
    // A lone trailing number leaves its record's imaginary part at zero.
    load_input(path, std::move(file), f, counted, parts_of(buffer), threads);
}

void write_records(platform::output_writer& out, form f, std::span<const complex_record> records, int threads) {
    if (f == form::text) {
        // Each line depends only on i and p, and the returned end gives its length.
        write_lines(out, records.size(), max_record_line, threads, [&](std::size_t i, char* p) {
            p = text::format_part(records[i].real(), p);
            *p++ = ' ';
            p = text::format_part(records[i].imag(), p);
            *p++ = '\n';
            return p;
        });
    } else if constexpr (memory_order_is_file_order) {
        // The records in memory are already the bytes of the file.
        out.write(std::as_bytes(records));
    } else {
        // Big-endian hosts convert float by float, straight into the writer's buffer.
        for (const complex_record& record : records) {
            char* p = out.room(record_bytes);
            store_le_float(record.real(), p);
            store_le_float(record.imag(), p + 4);
            out.commit(p + record_bytes);
        }
    }
}

void save_records(const std::string& path, form f, std::span<const complex_record> buffer, int threads) {
    platform::output_writer out(path);
    write_records(out, f, buffer, threads);
    // Reached only if every write succeeded; an exception skips it.
    out.finish();
}

std::uint64_t most_output_bytes(form f, std::uint64_t records) {
    const std::uint64_t each = f == form::binary ? sizeof(complex_record) : max_record_line;
    // Saturates instead of wrapping: 2^61 binary records would otherwise multiply to 0.
    return records > UINT64_MAX / each ? UINT64_MAX : records * each;
}

}  // namespace samples
