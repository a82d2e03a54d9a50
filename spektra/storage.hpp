#pragma once
// Where the records of a run are kept while the passes go over them, behind
// one interface of four kinds: memory, which lends its records with no
// copy; the temporary file of a binary output held in memory (tmpfs),
// mapped, which lends them too and ends by becoming the output; scratch on
// disk, which moves positioned stretches in and out of two groups held in
// memory; and the temporary file of a binary output on disk, scratch that
// ends by becoming the output. The passes ask the storage only.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/memory.hpp"
#include "platform/output.hpp"
#include "platform/scratch.hpp"

namespace spektra {

class storage {
public:
    using record = std::complex<float>;

    virtual ~storage() = default;

    // Records [at, at + count) to compute on: lent where they are in memory,
    // else read into group `slot` (0 or 1) of `group` records.
    std::span<record> fetch(std::uint64_t at, std::size_t count, int slot);
    // Puts back records that fetch gave or that are somewhere else.
    virtual void put_back(std::uint64_t at, std::span<const record> records) = 0;
    // Reads records [at, at + into.size()) into `into`.
    virtual void read(std::uint64_t at, std::span<record> into) = 0;
    // Group `slot` in memory, allocated on first use.
    std::span<record> group(int slot);

    // Records [at, at + count) hold what the output will: where the storage
    // becomes the output on disk, their write-back starts, so that the
    // flush before it is put in place finds little left.
    virtual void finished(std::uint64_t /*at*/, std::size_t /*count*/) {}
    // Records [at, at + count) are not asked for again: where they are in
    // memory, their pages go back to the system.
    virtual void release(std::uint64_t /*at*/, std::size_t /*count*/) {}
    // All the records, where they are in memory; else empty.
    virtual std::span<record> whole() { return {}; }
    // True where the storage becomes the output: what it holds is in the
    // file's byte order by then, and finish() puts it in place.
    virtual bool is_output() const { return false; }
    virtual void finish() {}

protected:
    explicit storage(std::size_t group) : group_(group) {}

private:
    std::size_t group_;
    platform::raw_pages<record> groups_[2];
};

// The whole buffer of `records`, left for the loader to fill: "error allocating memory"
// where it cannot be had.
std::unique_ptr<storage> memory_storage(std::uint64_t records, std::size_t group);

// All `records` in the temporary file of the binary output `outfile`,
// mapped, where the output is replaced when complete (`way`) and its file
// is held in memory; else empty, and the run takes memory of its own. The
// file holds them as the output will: so they need no copy at the end.
std::unique_ptr<storage> mapped_output_storage(std::uint64_t records, std::size_t group, const std::string& outfile,
                                               platform::output_way way, int threads);

// Scratch of its own of `records`, in the temporary directory or else beside
// `beside` (empty: nowhere else), named `name` in its messages; a file
// system held in memory has room for `memory` bytes.
std::unique_ptr<storage> scratch_storage(std::uint64_t records, std::size_t group, std::uint64_t memory,
                                         const std::string& beside, const std::string& name);

// The temporary file of the binary output `outfile` as scratch of `records`;
// empty where the output is not replaced when complete (`way`, as
// platform::output_writer::way_for gives it) or cannot be opened so now (it
// is reported when written, as in memory), or where its file is held in
// memory and has no room within `memory`.
std::unique_ptr<storage> output_storage(std::uint64_t records, std::size_t group, std::uint64_t memory,
                                        const std::string& outfile, platform::output_way way);

}  // namespace spektra
