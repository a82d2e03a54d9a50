#include "spektra/storage.hpp"

#include <algorithm>

#include "platform/error.hpp"
#include "spektra/run.hpp"

namespace spektra {

namespace {

constexpr std::uint64_t record_bytes = sizeof(storage::record);

class in_memory final : public storage {
public:
    in_memory(std::uint64_t records, std::size_t group)
        : storage(group),
          records_(platform::allocate_buffer<record>(static_cast<std::int64_t>(records), no_memory)),
          count_(static_cast<std::size_t>(records)) {}

    void put_back(std::uint64_t at, std::span<const record> from) override {
        record* const to = records_.get() + at;
        if (from.data() != to) std::copy(from.begin(), from.end(), to);
    }
    void read(std::uint64_t at, std::span<record> into) override {
        const record* const from = records_.get() + at;
        if (into.data() != from) std::copy(from, from + into.size(), into.begin());
    }
    void release(std::uint64_t at, std::size_t count) override {
        platform::release_pages(records_.get() + at, count * sizeof(record));
    }
    std::span<record> whole() override { return {records_.get(), count_}; }

private:
    platform::raw_pages<record> records_;
    std::size_t count_;
};

class on_disk : public storage {
public:
    on_disk(std::size_t group, platform::scratch file) : storage(group), file_(std::move(file)) {}

    void put_back(std::uint64_t at, std::span<const record> from) override {
        file_.write(at * record_bytes, std::as_bytes(from));
    }
    void read(std::uint64_t at, std::span<record> into) override {
        file_.read(at * record_bytes, std::as_writable_bytes(into));
    }

private:
    platform::scratch file_;
};

class as_output final : public on_disk {
public:
    // `out` comes first: the scratch borrows its temporary file.
    as_output(std::size_t group, std::unique_ptr<platform::output_writer> out, platform::scratch file)
        : on_disk(group, std::move(file)), out_(std::move(out)) {}

    bool is_output() const override { return true; }
    void finish() override { out_->finish(); }

private:
    std::unique_ptr<platform::output_writer> out_;
};

}  // namespace

std::span<storage::record> storage::fetch(std::uint64_t at, std::size_t count, int slot) {
    const std::span<record> all = whole();
    if (!all.empty()) return all.subspan(static_cast<std::size_t>(at), count);
    const auto into = group(slot).first(count);
    read(at, into);
    return into;
}

std::span<storage::record> storage::group(int slot) {
    if (!groups_[slot]) groups_[slot] = platform::allocate_raw_pages<record>(group_);
    return {groups_[slot].get(), group_};
}

std::unique_ptr<storage> memory_storage(std::uint64_t records, std::size_t group) {
    return std::make_unique<in_memory>(records, group);
}

std::unique_ptr<storage> scratch_storage(std::uint64_t records, std::size_t group, std::uint64_t memory,
                                         const std::string& beside, const std::string& name) {
    return std::make_unique<on_disk>(group, platform::scratch::somewhere(records * record_bytes, memory, beside, name));
}

std::unique_ptr<storage> output_storage(std::uint64_t records, std::size_t group, std::uint64_t memory,
                                        const std::string& outfile, platform::output_way way) {
    // Only an output that is replaced (the input too, which stays as it is
    // until then) is opened now, and only so: opening one written in place
    // would empty it before the run has its output.
    if (way != platform::output_way::replaced) return nullptr;
    std::unique_ptr<platform::output_writer> out;
    try {
        out = std::make_unique<platform::output_writer>(outfile, platform::output_writer::placement::replace_only);
    } catch (const platform::error&) {
        return nullptr;
    }
    auto file = platform::scratch::of_output(*out, records * record_bytes, memory, outfile);
    if (!file) return nullptr;
    return std::make_unique<as_output>(group, std::move(out), std::move(*file));
}

}  // namespace spektra
