#include "spektra/storage.hpp"

#include <algorithm>

#include "platform/error.hpp"
#include "spektra/run.hpp"

namespace spektra {

namespace {

constexpr std::uint64_t record_bytes = sizeof(storage::record);

// Records lent from memory with no copy: the run's buffer of its own, or
// the output's file mapped.
class lent : public storage {
public:
    void put_back(std::uint64_t at, std::span<const record> from) override {
        record* const to = records_.data() + at;
        if (from.data() != to) std::copy(from.begin(), from.end(), to);
    }
    void read(std::uint64_t at, std::span<record> into) override {
        const record* const from = records_.data() + at;
        if (into.data() != from) std::copy(from, from + into.size(), into.begin());
    }
    std::span<record> whole() override { return records_; }

protected:
    lent(std::size_t group, std::span<record> records) : storage(group), records_(records) {}

private:
    std::span<record> records_;
};

class in_memory final : public lent {
public:
    in_memory(std::uint64_t records, std::size_t group)
        : in_memory(group, platform::allocate_buffer<record>(static_cast<std::int64_t>(records), no_memory),
                    static_cast<std::size_t>(records)) {}

    void release(std::uint64_t at, std::size_t count) override {
        platform::release_pages(whole().data() + at, count * sizeof(record));
    }

private:
    in_memory(std::size_t group, platform::raw_pages<record> pages, std::size_t count)
        : lent(group, {pages.get(), count}), pages_(std::move(pages)) {}

    platform::raw_pages<record> pages_;
};

// The output's temporary file held in memory and mapped: the transform
// leaves the file's bytes in it, and finish() puts it in place.
class mapped_as_output final : public lent {
public:
    // `out` comes first: the mapping is of its temporary file.
    mapped_as_output(std::size_t group, std::unique_ptr<platform::output_writer> out, platform::mapped_output map)
        : lent(group, records_of(map)), out_(std::move(out)), map_(std::move(map)) {}

    bool is_output() const override { return true; }
    // A file held in memory has nothing to write back: what the mapping
    // holds is the file.
    void finish() override { out_->finish(); }

private:
    static std::span<record> records_of(const platform::mapped_output& map) {
        const std::span<std::byte> bytes = map.bytes();
        return {reinterpret_cast<record*>(bytes.data()), bytes.size() / sizeof(record)};
    }

    std::unique_ptr<platform::output_writer> out_;
    platform::mapped_output map_;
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

protected:
    const platform::scratch& file() const { return file_; }

private:
    platform::scratch file_;
};

class as_output final : public on_disk {
public:
    // `out` comes first: the scratch borrows its temporary file.
    as_output(std::size_t group, std::unique_ptr<platform::output_writer> out, platform::scratch file)
        : on_disk(group, std::move(file)), out_(std::move(out)) {}

    bool is_output() const override { return true; }
    void finished(std::uint64_t at, std::size_t count) override {
        file().start_write_back(at * record_bytes, count * record_bytes);
    }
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

namespace {
// A writer of `outfile` opened now, where it is replaced when complete (the
// input too, which stays as it is until then), and only so: opening one
// written in place would empty it before the run has its output. Null where
// it cannot be opened so; it is reported when written, as in memory.
std::unique_ptr<platform::output_writer> replacing_writer(const std::string& outfile, platform::output_way way) {
    if (way != platform::output_way::replaced) return nullptr;
    try {
        return std::make_unique<platform::output_writer>(outfile, platform::output_writer::placement::replace_only);
    } catch (const platform::error&) {
        return nullptr;
    }
}
}  // namespace

std::unique_ptr<storage> output_storage(std::uint64_t records, std::size_t group, std::uint64_t memory,
                                        const std::string& outfile, platform::output_way way) {
    auto out = replacing_writer(outfile, way);
    if (!out) return nullptr;
    auto file = platform::scratch::of_output(*out, records * record_bytes, memory, outfile);
    if (!file) return nullptr;
    return std::make_unique<as_output>(group, std::move(out), std::move(*file));
}

std::unique_ptr<storage> mapped_output_storage(std::uint64_t records, std::size_t group, const std::string& outfile,
                                               platform::output_way way, int threads) {
    auto out = replacing_writer(outfile, way);
    if (!out) return nullptr;
    auto map = platform::mapped_output::of(*out, records * record_bytes, threads);
    if (!map) return nullptr;
    return std::make_unique<mapped_as_output>(group, std::move(out), std::move(*map));
}

}  // namespace spektra
