#include "samples/input.hpp"

#include <algorithm>
#include <cstring>

#include "samples/byte_order.hpp"
#include "samples/messages.hpp"
#include "samples/text_reader.hpp"
#include "samples/text_source.hpp"

namespace samples {

namespace {
// One huge page: few blocks for a large input, little waste in the last one.
constexpr std::size_t block_floats = platform::huge_page_bytes / sizeof(float);

// Room for the next block of floats, every block so far being full. Up to
// `most` bytes they stay in memory; from there on they go to scratch
// storage, and the one block left in memory is filled again and again.
std::span<float> add_block(held_floats& held, std::uint64_t most, const std::string& path) {
    constexpr std::uint64_t block_bytes = block_floats * sizeof(float);
    if (!held.on_disk && (held.blocks.size() + 1) * block_bytes > most && !held.blocks.empty()) {
        held.on_disk = platform::scratch::in_temporary_directory(0, path);
        for (const auto& block : held.blocks) {
            held.on_disk->write(held.floats_on_disk * sizeof(float), std::as_bytes(std::span(block.get(), block_floats)));
            held.floats_on_disk += block_floats;
        }
        held.blocks.resize(1);
    }
    if (held.on_disk) {
        // The block in memory, full, goes after those on disk.
        const std::size_t full = held.floats - held.floats_on_disk;
        if (full != 0) {
            held.on_disk->write(held.floats_on_disk * sizeof(float),
                                std::as_bytes(std::span(held.blocks.front().get(), full)));
            held.floats_on_disk += full;
        }
        return {held.blocks.front().get(), block_floats};
    }
    held.blocks.push_back(platform::allocate_raw_pages<float>(block_floats));
    return {held.blocks.back().get(), block_floats};
}

// Every number up to the end of the data, converted as the loading pass
// converts them; what is not a number fails as it does in the counting pass.
held_floats hold_text(text_source& in, const std::string& path, int threads, std::uint64_t most) {
    held_floats held;
    for (;;) {
        const numbers_read got = read_numbers(in, add_block(held, most, path), threads);
        held.floats += got.count;
        if (got.status == text::number_status::end_of_data) return held;
        if (got.status != text::number_status::number) throw number_error(got.status, path, in.line);
    }
}

// The bytes up to the end of the file, as they are, whole floats counted.
held_floats hold_bytes(const platform::file_handle& file, const std::string& path, std::uint64_t most) {
    held_floats held;
    std::size_t bytes = 0;
    for (;;) {
        const auto block = std::as_writable_bytes(add_block(held, most, path));
        const auto got = platform::read_fully(file, block);
        if (!got) throw cannot_read(path);
        bytes += *got;
        held.floats = bytes / sizeof(float);
        // read_fully stops short only at the end of the file.
        if (*got < block.size()) break;
    }
    return held;
}

void from_file_order(std::span<float> floats) {
    if constexpr (!memory_order_is_file_order) {
        for (float& f : floats) f = load_le_float(&f);
    }
}

// Floats gathered and handed over in stretches of exactly `stretch`, with
// room for `extra` more that a read may bring in one piece.
class stretcher {
public:
    stretcher(std::size_t stretch, std::size_t extra, const std::function<void(std::span<float>)>& take)
        : stretch_(std::max<std::size_t>(1, stretch)),
          capacity_(stretch_ + extra),
          memory_(platform::allocate_work_area(capacity_ * sizeof(float))),
          take_(take) {}

    // Where the next floats go: never empty.
    std::span<float> room() const { return {data() + used_, capacity_ - used_}; }
    // The first `count` floats of room() are read: every whole stretch goes.
    void added(std::size_t count) {
        used_ += count;
        std::size_t at = 0;
        for (; used_ - at >= stretch_; at += stretch_) take_({data() + at, stretch_});
        if (at == 0) return;
        std::memmove(data(), data() + at, (used_ - at) * sizeof(float));
        used_ -= at;
        handed_ += at;
    }
    // Zeros up to `total` handed over in all, then what is left.
    void finish(std::size_t total) {
        while (handed_ + used_ < total) {
            const auto zeros = room().first(std::min(total - handed_ - used_, room().size()));
            std::fill(zeros.begin(), zeros.end(), 0.0f);
            added(zeros.size());
        }
        if (used_ != 0) take_({data(), used_});
        handed_ += used_;
        used_ = 0;
    }
    // Forgets what is gathered but not handed over, and tells how many were.
    std::size_t restart() {
        used_ = 0;
        return handed_;
    }

private:
    float* data() const { return reinterpret_cast<float*>(memory_.get()); }
    std::size_t stretch_;
    std::size_t capacity_;
    platform::work_area memory_;
    const std::function<void(std::span<float>)>& take_;
    std::size_t used_ = 0;
    std::size_t handed_ = 0;
};

// The parts from `first` on whose numbers fit in `room` together, at least one.
std::size_t parts_that_fit(std::span<const text_part> parts, std::size_t first, std::size_t room) {
    std::size_t end = first + 1;
    std::size_t numbers = parts[first].numbers;
    while (end < parts.size() && numbers + parts[end].numbers <= room) numbers += parts[end++].numbers;
    return end;
}

// A text file part by part, as many parts at once as the stretcher has room
// for; a file that changed since it was counted is read again from the start
// as load_input reads it, the numbers already handed over skipped.
void stretch_text(const std::string& path, const platform::file_handle& file, const text_file& text,
                  std::size_t floats, std::size_t total, std::size_t stretch, int threads,
                  const std::function<void(std::span<float>)>& take) {
    std::size_t most = 0;
    for (const text_part& part : text.parts) most = std::max(most, part.numbers);
    stretcher gather(stretch, most, take);
    bool as_counted = !text.parts.empty();
    for (std::size_t k = 0; as_counted && k < text.parts.size();) {
        const std::size_t end = parts_that_fit(text.parts, k, gather.room().size());
        std::size_t numbers = 0;
        for (std::size_t i = k; i < end; ++i) numbers += text.parts[i].numbers;
        const auto batch = std::span(text.parts).subspan(k, end - k);
        as_counted = load_text_parts(file, batch, gather.room().first(numbers), threads);
        if (as_counted) gather.added(numbers);
        k = end;
    }
    if (as_counted) {
        gather.finish(total);
        return;
    }
    platform::file_handle again = platform::open_for_reading(path);
    if (!again) throw cannot_open(path);
    text_source in(std::move(again), threads);
    std::size_t skip = gather.restart();
    while (skip != 0) {
        const auto into = gather.room().first(std::min(skip, gather.room().size()));
        if (read_numbers(in, into, threads).count != into.size()) throw cannot_read(path);
        skip -= into.size();
    }
    for (std::size_t left = floats - gather.restart(); left != 0;) {
        const auto into = gather.room().first(std::min(left, gather.room().size()));
        if (read_numbers(in, into, threads).count != into.size()) throw cannot_read(path);
        gather.added(into.size());
        left -= into.size();
    }
    gather.finish(total);
}

// Floats first .. first + into.size() of those held on disk.
void read_held(const held_floats& held, std::size_t first, std::span<float> into) {
    held.on_disk->read(first * sizeof(float), std::as_writable_bytes(into));
}

void copy_held(held_floats& held, std::span<float> wanted) {
    std::size_t done = 0;
    if (held.on_disk) {
        done = std::min(held.floats_on_disk, wanted.size());
        read_held(held, 0, wanted.first(done));
    }
    for (auto& block : held.blocks) {
        const std::size_t n = std::min(block_floats, wanted.size() - done);
        std::copy_n(block.get(), n, wanted.data() + done);
        done += n;
        block.reset();
    }
    held = {};
}

}  // namespace

counted_input count_input(const std::string& path, form f, int floats_per_item, int threads,
                          std::uint64_t hold_in_memory) {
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
            held_floats held = hold_text(in, path, threads, hold_in_memory);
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
        held_floats held = hold_bytes(file, path, hold_in_memory);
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

void load_input_in_stretches(const std::string& path, platform::file_handle file, form f, counted_input& counted,
                             std::size_t total, std::size_t stretch, int threads,
                             const std::function<void(std::span<float>)>& take) {
    const auto floats = static_cast<std::size_t>(counted.floats);
    if (const auto* text = std::get_if<text_file>(&counted.source)) {
        stretch_text(path, file, *text, floats, total, stretch, threads, take);
        return;
    }
    stretcher gather(stretch, 0, take);
    if (auto* held = std::get_if<held_floats>(&counted.source)) {
        std::size_t left = floats;
        for (std::size_t at = 0; held->on_disk && at < held->floats_on_disk && left != 0;) {
            const auto into = gather.room().first(std::min({left, held->floats_on_disk - at, gather.room().size()}));
            read_held(*held, at, into);
            if (f == form::binary) from_file_order(into);
            gather.added(into.size());
            at += into.size();
            left -= into.size();
        }
        for (auto& block : held->blocks) {
            for (std::size_t at = 0; at < block_floats && left != 0;) {
                const auto into = gather.room().first(std::min({left, block_floats - at, gather.room().size()}));
                std::copy_n(block.get() + at, into.size(), into.data());
                if (f == form::binary) from_file_order(into);
                gather.added(into.size());
                at += into.size();
                left -= into.size();
            }
            block.reset();
        }
        *held = {};
        gather.finish(total);
        return;
    }
    for (std::size_t left = floats; left != 0;) {
        const auto into = gather.room().first(std::min(left, gather.room().size()));
        const auto bytes = std::as_writable_bytes(into);
        const auto got = platform::read_fully(file, bytes);
        if (!got || *got != bytes.size()) throw cannot_read(path);
        from_file_order(into);
        gather.added(into.size());
        left -= into.size();
    }
    gather.finish(total);
}

}  // namespace samples
