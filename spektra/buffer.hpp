#pragma once
// The records of one run while it transforms them, and the passes over
// them, for any size: the plan (fft/disk_plan.hpp) says how many groups of
// M records there are and which late passes follow. Where the budget holds
// the whole buffer, the plan is one group and no late pass, and the storage
// (spektra/storage.hpp) is that buffer in memory; beyond it, scratch on
// disk, whose stretches move while a thread of its own reads and writes
// beside the threads that compute. The passes ask the storage only, and are
// the same code whatever its kind.
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fft/disk_plan.hpp"
#include "samples/form.hpp"
#include "samples/input.hpp"
#include "platform/channel.hpp"
#include "spektra/storage.hpp"

namespace spektra {

class transform_buffer {
public:
    // The storage for plan's 2^k records, written as `outfile` in form f.
    // In memory: a large binary output's own file where it is replaced on a
    // file system held in memory and has room there, else the buffer ("error
    // allocating memory" where it cannot be had). On disk: a binary output that is replaced when
    // complete is its own scratch; anything else has a file in the
    // temporary directory, or else in the output's directory. Scratch on a
    // file system held in memory counts against the `budget` the groups
    // take part of. No room or no permission for it throws std::bad_alloc.
    transform_buffer(const fft::disk_plan& plan, const std::string& infile, const std::string& outfile,
                     samples::form f, std::uint64_t budget, int threads);
    // The same passes over a storage given, of plan's records.
    transform_buffer(const fft::disk_plan& plan, std::unique_ptr<storage> kept, const std::string& outfile,
                     samples::form f, int threads);

    // The counted input, in the plan's order: as it is where one group holds
    // all and the storage is memory, else transposed into the groups.
    void load(const std::string& infile, samples::counted_input& counted, platform::channel& shown);
    // The group pass and the late passes; the last of them divides the
    // forward transform (sign −1) by N.
    void transform(int sign, platform::channel& shown);
    // Writes the output and puts it in place.
    void save(platform::channel& shown);

private:
    using record = std::complex<float>;
    std::uint64_t records() const { return std::uint64_t{1} << plan_.k; }
    // The progress line is for the passes over disk, as the manual has it:
    // a run in memory shows none.
    void step(platform::channel& shown, std::string what, std::uint64_t total) const {
        if (!plan_.in_memory()) shown.step(std::move(what), total);
    }
    void advance(platform::channel& shown, std::uint64_t units) const {
        if (!plan_.in_memory()) shown.advance(units);
    }

    fft::disk_plan plan_;
    std::string outfile_;
    samples::form form_;
    int threads_;
    std::unique_ptr<storage> storage_;
};

}  // namespace spektra
