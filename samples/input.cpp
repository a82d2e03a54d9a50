#include "samples/input.hpp"

#include <algorithm>

#include "samples/byte_order.hpp"
#include "samples/error.hpp"
#include "samples/file_io.hpp"
#include "samples/text_number.hpp"

namespace samples {

namespace {
// One huge page: few blocks for a large input, little waste in the last one.
constexpr std::size_t block_floats = huge_page_bytes / sizeof(float);

error read_error(const std::string& path) { return error("error reading file " + path + "\n"); }

std::span<float> add_block(held_floats& held) {
    held.blocks.push_back(allocate_raw_pages<float>(block_floats));
    return {held.blocks.back().get(), block_floats};
}

// Every number up to the end of the data, converted as the loading pass
// converts them; what is not a number fails as it does in the counting pass.
held_floats hold_text(text_source& in, const std::string& path) {
    held_floats held;
    for (;;) {
        const numbers_read got = read_numbers(in, add_block(held));
        held.floats += got.count;
        if (got.status == number_status::end_of_data) return held;
        if (got.status != number_status::number) throw_number_error(got.status, path, in.line);
    }
}

// The bytes up to the end of the file, as they are, whole floats counted.
held_floats hold_bytes(const file_handle& file, const std::string& path) {
    held_floats held;
    std::size_t bytes = 0;
    for (;;) {
        const auto block = std::as_writable_bytes(add_block(held));
        const auto got = read_fully(file, block);
        if (!got) throw read_error(path);
        bytes += *got;
        // read_fully stops short only at the end of the file.
        if (*got < block.size()) break;
    }
    held.floats = bytes / sizeof(float);
    return held;
}

void from_file_order(std::span<float> floats) {
    if constexpr (!memory_order_is_file_order) {
        for (float& f : floats) f = load_le_float(&f);
    }
}
}  // namespace

counted_input count_input(const std::string& path, char format, int floats_per_item) {
    file_handle file = open_for_reading(path);
    if (!file) throw error((format == 'a' ? "error opening file " : "file error: ") + path + "\n");
    const bool twice = can_read_twice(path, file);
    const auto per_item = static_cast<std::int64_t>(floats_per_item);
    counted_input counted;
    if (format == 'a') {
        if (twice) {
            counted.parts = count_text_parts(file, file_length(file).value_or(0), path);
            for (const text_part& part : counted.parts) counted.floats += static_cast<std::int64_t>(part.numbers);
        } else {
            text_source in(std::move(file));
            counted.held = hold_text(in, path);
            counted.floats = static_cast<std::int64_t>(counted.held->floats);
        }
        // A last item short of floats still counts.
        counted.items = (counted.floats + per_item - 1) / per_item;
        return counted;
    }
    std::int64_t floats = 0;
    if (twice) {
        floats = file_length(file).value_or(0) / static_cast<std::int64_t>(sizeof(float));
    } else {
        counted.held = hold_bytes(file, path);
        floats = static_cast<std::int64_t>(counted.held->floats);
    }
    // Only whole items count.
    counted.items = floats / per_item;
    counted.floats = counted.items * per_item;
    return counted;
}

void load_input(const std::string& path, char format, counted_input& counted, std::span<float> into,
                const std::string& binary_open_failure) {
    const std::span<float> wanted = into.first(static_cast<std::size_t>(counted.floats));
    if (counted.held) {
        std::size_t done = 0;
        for (auto& block : counted.held->blocks) {
            const std::size_t n = std::min(block_floats, wanted.size() - done);
            std::copy_n(block.get(), n, wanted.data() + done);
            done += n;
            block.reset();
        }
        counted.held.reset();
        if (format != 'a') from_file_order(wanted);
        return;
    }

    const auto open = [&] {
        file_handle file = open_for_reading(path);
        if (!file) throw error((format == 'a' ? "error opening file " : binary_open_failure) + path + "\n");
        return file;
    };
    file_handle file = open();
    if (format == 'a') {
        if (load_text_parts(file, counted.parts, wanted)) return;
        // The file changed since it was counted: read it again from the start
        // as a whole, exactly the numbers counted; a file that lost some since
        // is not a shorter input.
        text_source in(open());
        if (read_numbers(in, wanted).count != wanted.size()) throw read_error(path);
        return;
    }
    const auto bytes = std::as_writable_bytes(wanted);
    const auto got = read_fully(file, bytes);
    if (!got || *got != bytes.size()) throw read_error(path);
    from_file_order(wanted);
}

}  // namespace samples
