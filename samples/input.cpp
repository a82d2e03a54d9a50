#include "samples/input.hpp"

#include <algorithm>

#include "samples/byte_order.hpp"
#include "samples/messages.hpp"
#include "samples/text_reader.hpp"
#include "samples/text_source.hpp"

namespace samples {

namespace {
// One huge page: few blocks for a large input, little waste in the last one.
constexpr std::size_t block_floats = platform::huge_page_bytes / sizeof(float);

std::span<float> add_block(held_floats& held) {
    held.blocks.push_back(platform::allocate_raw_pages<float>(block_floats));
    return {held.blocks.back().get(), block_floats};
}

// Every number up to the end of the data, converted as the loading pass
// converts them; what is not a number fails as it does in the counting pass.
held_floats hold_text(text_source& in, const std::string& path, int threads) {
    held_floats held;
    for (;;) {
        const numbers_read got = read_numbers(in, add_block(held), threads);
        held.floats += got.count;
        if (got.status == text::number_status::end_of_data) return held;
        if (got.status != text::number_status::number) throw number_error(got.status, path, in.line);
    }
}

// The bytes up to the end of the file, as they are, whole floats counted.
held_floats hold_bytes(const platform::file_handle& file, const std::string& path) {
    held_floats held;
    std::size_t bytes = 0;
    for (;;) {
        const auto block = std::as_writable_bytes(add_block(held));
        const auto got = platform::read_fully(file, block);
        if (!got) throw cannot_read(path);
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

void copy_held(held_floats& held, std::span<float> wanted) {
    std::size_t done = 0;
    for (auto& block : held.blocks) {
        const std::size_t n = std::min(block_floats, wanted.size() - done);
        std::copy_n(block.get(), n, wanted.data() + done);
        done += n;
        block.reset();
    }
    held = {};
}
}  // namespace

counted_input count_input(const std::string& path, form f, int floats_per_item, int threads) {
    platform::file_handle file = platform::open_for_reading(path);
    if (!file) throw f == form::text ? cannot_open(path) : binary_file_error(path);
    const bool twice = platform::can_read_twice(path, file);
    const auto per_item = static_cast<std::int64_t>(floats_per_item);
    counted_input counted;
    if (f == form::text) {
        if (twice) {
            text_file parts{count_text_parts(file, platform::file_length(file).value_or(0), path, threads)};
            for (const text_part& part : parts.parts) counted.floats += static_cast<std::int64_t>(part.numbers);
            counted.source = std::move(parts);
        } else {
            text_source in(std::move(file), threads);
            held_floats held = hold_text(in, path, threads);
            counted.floats = static_cast<std::int64_t>(held.floats);
            counted.source = std::move(held);
        }
        // A last item short of floats still counts.
        counted.items = (counted.floats + per_item - 1) / per_item;
        return counted;
    }
    std::int64_t floats = 0;
    if (twice) {
        floats = platform::file_length(file).value_or(0) / static_cast<std::int64_t>(sizeof(float));
        counted.source = binary_file{};
    } else {
        held_floats held = hold_bytes(file, path);
        floats = static_cast<std::int64_t>(held.floats);
        counted.source = std::move(held);
    }
    // Only whole items count.
    counted.items = floats / per_item;
    counted.floats = counted.items * per_item;
    return counted;
}

void load_input(const std::string& path, platform::file_handle file, form f, counted_input& counted,
                std::span<float> into, int threads) {
    const std::span<float> wanted = into.first(static_cast<std::size_t>(counted.floats));
    if (auto* held = std::get_if<held_floats>(&counted.source)) {
        copy_held(*held, wanted);
        if (f == form::binary) from_file_order(wanted);
        return;
    }
    if (const auto* text = std::get_if<text_file>(&counted.source)) {
        if (load_text_parts(file, text->parts, wanted, threads)) return;
        // The file changed since it was counted: read it again from the start
        // as a whole, exactly the numbers counted; a file that lost some since
        // is not a shorter input.
        platform::file_handle again = platform::open_for_reading(path);
        if (!again) throw cannot_open(path);
        text_source in(std::move(again), threads);
        if (read_numbers(in, wanted, threads).count != wanted.size()) throw cannot_read(path);
        return;
    }
    const auto bytes = std::as_writable_bytes(wanted);
    const auto got = platform::read_fully(file, bytes);
    if (!got || *got != bytes.size()) throw cannot_read(path);
    from_file_order(wanted);
}

}  // namespace samples
