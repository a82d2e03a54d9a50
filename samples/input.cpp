#include "samples/input.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "samples/byte_order.hpp"
#include "samples/messages.hpp"
#include "samples/text_reader.hpp"
#include "samples/text_source.hpp"

namespace samples {

std::span<float> held_floats::room() {
    if (counted_only_) {
        // Whole floats, and long enough reads.
        if (passing_.empty()) passing_.resize(std::size_t{16} << 10);
        return passing_;
    }
    constexpr std::uint64_t block_bytes = block_floats * sizeof(float);
    if (!on_disk_ && (blocks_.size() + 1) * block_bytes > most_ && !blocks_.empty()) {
        on_disk_ = platform::scratch::somewhere(0, 0, {}, name_, platform::scratch::holding::input);
        // Held in memory all the same: beyond `most` there is no room.
        if (on_disk_->in_memory()) throw std::bad_alloc();
        for (const auto& block : blocks_) {
            on_disk_->write(floats_on_disk_ * sizeof(float), std::as_bytes(std::span(block.get(), block_floats)));
            floats_on_disk_ += block_floats;
        }
        blocks_.resize(1);
    }
    if (on_disk_) {
        // The block in memory, full, goes after those on disk.
        const std::size_t full = floats_ - floats_on_disk_;
        if (full != 0) {
            on_disk_->write(floats_on_disk_ * sizeof(float), std::as_bytes(std::span(blocks_.front().get(), full)));
            floats_on_disk_ += full;
        }
        return {blocks_.front().get(), block_floats};
    }
    blocks_.push_back(platform::allocate_raw_pages<float>(block_floats));
    return {blocks_.back().get(), block_floats};
}

namespace {

// Every number up to the end of the data, converted as the loading pass
// converts them; what is not a number fails as it does in the counting pass.
held_floats hold_text(text_source& in, const std::string& path, int threads, held_floats held) {
    for (;;) {
        const numbers_read got = read_numbers(in, held.room(), threads);
        held.added(got.count);
        if (got.status == text::number_status::end_of_data) return held;
        if (got.status != text::number_status::number) throw number_error(got.status, path, in.line);
    }
}

// The bytes up to the end of the file, as they are, whole floats counted.
held_floats hold_bytes(const platform::file_handle& file, const std::string& path, held_floats held) {
    std::size_t bytes = 0;
    for (;;) {
        const auto block = std::as_writable_bytes(held.room());
        const auto got = platform::read_fully(file, block);
        if (!got) throw cannot_read(path);
        bytes += *got;
        held.set_floats(bytes / sizeof(float));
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

// Where the loading puts the floats, in order: room to read them into, and
// what was read there.
class float_sink {
public:
    // Where the next floats go: never empty while floats are to come.
    virtual std::span<float> room() = 0;
    // The first `count` floats of room() are read.
    virtual void added(std::size_t count) = 0;
    // Zeros up to `total` floats in all, then what is left goes.
    virtual void finish(std::size_t total) = 0;
    // Forgets what is read but not yet gone, and tells how many floats are
    // gone for good (a file read again skips those).
    virtual std::size_t restart() = 0;

protected:
    ~float_sink() = default;
};

// A buffer filled in place: the floats are read straight into it.
class filler final : public float_sink {
public:
    explicit filler(std::span<float> into) : into_(into) {}
    std::span<float> room() override { return into_.subspan(used_); }
    void added(std::size_t count) override { used_ += count; }
    void finish(std::size_t total) override {
        std::fill(into_.begin() + static_cast<std::ptrdiff_t>(used_), into_.begin() + static_cast<std::ptrdiff_t>(total),
                  0.0f);
        used_ = total;
    }
    std::size_t restart() override {
        used_ = 0;
        return 0;
    }

private:
    std::span<float> into_;
    std::size_t used_ = 0;
};

// Floats gathered and handed over in stretches of exactly `stretch`, with
// room for `extra` more that a read may bring in one piece.
class stretcher final : public float_sink {
public:
    stretcher(std::size_t stretch, std::size_t extra, const std::function<void(std::span<float>)>& take)
        : stretch_(std::max<std::size_t>(1, stretch)),
          capacity_(stretch_ + extra),
          memory_(platform::allocate_work_area(capacity_ * sizeof(float))),
          take_(take) {}

    std::span<float> room() override { return {data() + used_, capacity_ - used_}; }
    // Every whole stretch goes.
    void added(std::size_t count) override {
        used_ += count;
        std::size_t at = 0;
        for (; used_ - at >= stretch_; at += stretch_) take_({data() + at, stretch_});
        if (at == 0) return;
        std::memmove(data(), data() + at, (used_ - at) * sizeof(float));
        used_ -= at;
        handed_ += at;
    }
    void finish(std::size_t total) override {
        while (handed_ + used_ < total) {
            const auto zeros = room().first(std::min(total - handed_ - used_, room().size()));
            std::fill(zeros.begin(), zeros.end(), 0.0f);
            added(zeros.size());
        }
        if (used_ != 0) take_({data(), used_});
        handed_ += used_;
        used_ = 0;
    }
    std::size_t restart() override {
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

// A text file part by part, as many parts at once as the sink has room
// for; a file that changed since it was counted is read again from the
// start, exactly the numbers counted (a file that lost some since is not a
// shorter input), those already gone skipped.
void load_text(const std::string& path, const platform::file_handle& file, const text_file& text,
               std::size_t floats, float_sink& gather, int threads) {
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
    if (as_counted) return;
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
}

// Floats [first, first + into.size()) of a binary file that can be read
// again, in file order, into `into`: in slices on the threads, so that the
// copies out of the page cache and the first touch of fresh memory, which
// the kernel zeroes, are shared. False on a read error or a short file.
bool read_binary_at(const platform::file_handle& file, std::size_t first, std::span<float> into, int threads) {
    constexpr std::size_t least_slice = std::size_t{1} << 20;  // floats: 4 MiB, worth a thread
    const std::size_t most = std::max<std::size_t>(1, into.size() / least_slice);
    const auto slices = static_cast<std::ptrdiff_t>(std::min(most, static_cast<std::size_t>(std::max(threads, 1))));
    const std::size_t each = (into.size() + static_cast<std::size_t>(slices) - 1) / static_cast<std::size_t>(slices);
    bool whole = true;
#pragma omp parallel for num_threads(static_cast<int>(slices)) schedule(static, 1) reduction(&& : whole) if (slices > 1)
    for (std::ptrdiff_t k = 0; k < slices; ++k) {
        const std::size_t at = static_cast<std::size_t>(k) * each;
        if (at >= into.size()) continue;
        const auto slice = into.subspan(at, std::min(each, into.size() - at));
        const auto bytes = std::as_writable_bytes(slice);
        const auto got = platform::read_at(file, static_cast<std::int64_t>((first + at) * sizeof(float)), bytes);
        whole = whole && got && *got == bytes.size();
        from_file_order(slice);
    }
    return whole;
}

// What was held, in order, given back as it is taken.
void load_held(held_floats& held, form f, std::size_t floats, float_sink& gather, int threads) {
    held.give_back(
        floats, threads, [&](std::size_t most) { return gather.room().first(std::min(most, gather.room().size())); },
        [&](std::span<float> into) {
            if (f == form::binary) from_file_order(into);
            gather.added(into.size());
        });
}

// The counted floats of any source into the sink: the one loader.
void load_into(const std::string& path, const platform::file_handle& file, form f, counted_input& counted,
               float_sink& gather, int threads) {
    const auto floats = static_cast<std::size_t>(counted.floats);
    if (const auto* text = std::get_if<text_file>(&counted.source)) {
        load_text(path, file, *text, floats, gather, threads);
        return;
    }
    if (auto* held = std::get_if<held_floats>(&counted.source)) {
        load_held(*held, f, floats, gather, threads);
        return;
    }
    for (std::size_t left = floats; left != 0;) {
        const auto into = gather.room().first(std::min(left, gather.room().size()));
        if (!read_binary_at(file, floats - left, into, threads)) throw cannot_read(path);
        gather.added(into.size());
        left -= into.size();
    }
}

}  // namespace

counted_input count_input(const std::string& path, form f, int floats_per_item, int threads,
                          std::uint64_t hold_in_memory, stream_floats keep) {
    const auto holder = [&] { return held_floats(hold_in_memory, path, keep == stream_floats::counted_only); };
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
            held_floats held = hold_text(in, path, threads, holder());
            counted.floats = static_cast<std::int64_t>(held.floats());
            counted.source = std::move(held);
        }
        // A last item short of floats still counts.
        counted.items = (counted.floats + per_item - 1) / per_item;
        return counted;
    }
    std::int64_t floats = 0;
    if (twice) {
        // A length the system cannot tell is no count of zero.
        const auto length = platform::file_length(file);
        if (!length) throw cannot_read(path);
        floats = *length / static_cast<std::int64_t>(sizeof(float));
        counted.source = binary_file{};
    } else {
        held_floats held = hold_bytes(file, path, holder());
        floats = static_cast<std::int64_t>(held.floats());
        counted.source = std::move(held);
    }
    // Only whole items count.
    counted.items = floats / per_item;
    counted.floats = counted.items * per_item;
    return counted;
}

void load_input(const std::string& path, platform::file_handle file, form f, counted_input& counted,
                std::span<float> into, int threads) {
    filler fill(into);
    load_into(path, file, f, counted, fill, threads);
    fill.finish(into.size());
}

void load_input_in_stretches(const std::string& path, platform::file_handle file, form f, counted_input& counted,
                             std::size_t total, std::size_t stretch, int threads,
                             const std::function<void(std::span<float>)>& take) {
    // A text part is read in one piece: room for the largest beside a stretch.
    std::size_t most = 0;
    if (const auto* text = std::get_if<text_file>(&counted.source)) {
        for (const text_part& part : text->parts) most = std::max(most, part.numbers);
    }
    // A stretch longer than the input would only be memory left untouched.
    stretcher gather(std::min(stretch, total), most, take);
    load_into(path, file, f, counted, gather, threads);
    gather.finish(total);
}

}  // namespace samples
