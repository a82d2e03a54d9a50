#pragma once
// Radix-2 FFT of a buffer of complex single-precision records, in place.
//
// The arithmetic is pinned down to the bit: products, sums and quotients are
// formed in double and rounded to float only where a float is stored, and the
// twiddle factors come from a per-stage recurrence, never from a table.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace fft {

class plan;

namespace detail {
struct kernel_set;
enum class path;
plan plan_on(path p, std::size_t n, int sign, std::size_t divisor);
}  // namespace detail

// From this size on the work of a transform is shared among threads; below
// it, starting them costs more than they save (measured: two threads were
// slower up to 2^16 records and faster from 2^17), and no thread is started.
inline constexpr std::size_t least_shared_records = std::size_t{1} << 17;

// The stack each thread of a transform's team needs: a sweep keeps its runs
// of twiddle factors there (30 KiB for a sweep of four stages), and the bit
// reversal its tiles. Measured, a thread needs 45 KiB with GCC 12 at -O3 and
// 48 KiB under AddressSanitizer; the rest is room for other compilers and
// flags. A thread with less would overflow it: such threads are not to be
// started.
inline constexpr std::size_t team_stack_bytes = std::size_t{64} << 10;

// The most a transform holds beside its buffer: its table of twiddle
// factors, two floats for each record up to 65,536 records (above that the
// table covers the middle stages only).
inline constexpr std::size_t most_table_bytes = 2 * sizeof(float) * 65536;

// Exact bit test. Answers true for 0, which the caller refuses at allocation.
bool is_power_of_two(std::int64_t n);

// Transforms the buffer in place; sign is -1 or +1. A size that is not a
// power of two is refused with std::invalid_argument; 0 and 1 leave the
// buffer as it is. The work of a large buffer is shared among `threads`
// threads (small ones start none); the result has the same bits for every
// thread count. With sign s, record k becomes the sum over n of
// x[n]·e^(s·2πi·n·k/N). A `divisor` other than 0 divides every part of the
// result, as a float: a power of two (N for the forward transform), in the
// last stage's sweep while its records are in the cache; other divisors are
// refused with std::invalid_argument.
void fft_in_place(std::span<std::complex<float>> buffer, int sign, int threads, std::size_t divisor = 0);

// One transform of n records made ready to run, as many times as wanted:
// the instruction set, the direction, the divisor and the table of twiddle
// factors are settled once. The table is filled by the first run, beside
// its butterflies, and only read by later ones, so a plan run twice costs
// no more than two fft_in_place, and its later runs less. One run at a
// time; each has the bits of fft_in_place.
class plan {
public:
    // Refuses with std::invalid_argument what fft_in_place refuses.
    plan(std::size_t n, int sign, std::size_t divisor = 0);

    // The transform of `buffer`, which must hold the plan's n records
    // (std::invalid_argument otherwise), shared among `threads` threads.
    void execute(std::span<std::complex<float>> buffer, int threads);

private:
    friend plan detail::plan_on(detail::path p, std::size_t n, int sign, std::size_t divisor);
    plan(const detail::kernel_set& kernels, std::size_t n, int sign, std::size_t divisor);

    const detail::kernel_set* kernels_;
    std::size_t n_;
    int sign_;
    float scale_;
    std::unique_ptr<float[]> table_;
    bool table_filled_ = false;
};

// fft_in_place with sign -1, then every part divided by N.
void forward_fft(std::span<std::complex<float>> buffer, int threads);

// fft_in_place with sign +1, unscaled, so inverse_fft(forward_fft(x)) gives back x.
void inverse_fft(std::span<std::complex<float>> buffer, int threads);

// Stages first_stage .. first_stage + depth − 1 (spans 2^first_stage ..) of
// a transform of more than 65,536 records whose data lies elsewhere
// (fft/disk_plan.hpp): `rows` holds 2^depth rows of `stretch` records, row j
// being records base + j·2^first_stage + first_step + [0, stretch) of the
// whole, base a multiple of 2^(first_stage + depth). The butterflies and
// their twiddle factors are those fft_in_place gives these records.
// first_stage is at least 17; stretch and first_step are multiples of 256,
// and first_step + stretch is at most 2^first_stage. Other rows are refused
// with std::invalid_argument. `divisor` divides every part after the last
// of these stages, as in fft_in_place.
void late_stages_on_rows(std::span<std::complex<float>> rows, std::size_t stretch, int first_stage, int depth,
                         std::size_t first_step, int sign, int threads, std::size_t divisor = 0);

}  // namespace fft
