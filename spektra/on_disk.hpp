#pragma once
// The transform of an input whose buffer the run's memory budget cannot
// hold: the buffer lives in scratch storage on disk and the transform runs
// in passes over groups that fit (fft/disk_plan.hpp), with the bits of the
// transform in memory. Reading and writing go on, on a thread of their own,
// while the threads compute.
#include <complex>
#include <cstdint>
#include <optional>
#include <string>

#include "fft/disk_plan.hpp"
#include "platform/file.hpp"
#include "platform/output.hpp"
#include "platform/memory.hpp"
#include "platform/scratch.hpp"
#include "samples/form.hpp"
#include "samples/input.hpp"
#include "samples/progress.hpp"

namespace spektra {

class disk_buffer {
public:
    // Scratch storage for the transform of plan's 2^k records, written as
    // `outfile` in form f: a binary output that is replaced when complete
    // is its own scratch; anything else has a file in the temporary
    // directory. Throws std::bad_alloc when there is no room or no
    // permission for it.
    disk_buffer(const fft::disk_plan& plan, const std::string& infile, const std::string& outfile, samples::form f,
                int threads);

    // The loading pass: the counted input, transposed into the groups.
    void load(const std::string& infile, samples::counted_input& counted, samples::progress& shown);
    // The group pass and the late passes; the forward one (sign -1) divided by N.
    void transform(int sign, samples::progress& shown);
    // Writes the output and puts it in place.
    void save(samples::progress& shown);

private:
    using record = std::complex<float>;
    std::span<record> group(int which) const { return {buffers_[which].get(), plan_.group()}; }
    std::uint64_t records() const { return std::uint64_t{1} << plan_.k; }

    fft::disk_plan plan_;
    std::string outfile_;
    samples::form form_;
    int threads_;
    std::optional<platform::output_writer> out_;  // opened early where it is the scratch
    std::optional<platform::scratch> scratch_;
    bool scratch_is_output_ = false;
    platform::raw_pages<record> buffers_[2];
};

}  // namespace spektra
