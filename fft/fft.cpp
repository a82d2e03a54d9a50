// The plan of one transform of N records, N a power of two:
//  1. Bit reversal, tile pair by tile pair.
//  2. Early stages, spans 1 .. 1024, block by block: 2048 records and the
//     twiddle table of their spans sit in the L1 cache together.
//  3. Above 65,536 records, middle stages, spans 2048 up to 8192, 16384 or
//     32768, right after the early stages of each 2^14, 2^15 or 2^16
//     records, while these are still in the L2 cache: the sweeps over the
//     whole buffer, which go to memory, are fewer.
//  4. Late stages, up to span N/2, three or four per sweep over the buffer.
//  5. For the forward transform, every part times 1/N.
// Each step is shared among the threads: tile pairs, blocks, and each sweep's
// twiddle runs and butterfly groups are independent of one another.
//
// Every twiddle factor is the one its stage's serial recurrence gives, so the
// bits never depend on who computes it or when. Above 65,536 records every
// 16th factor is taken from cos and sin (computed by the kernels, with the
// library's bits), so a run of factors can start at any
// such step: the middle spans are tabled ahead, run by run, and the late
// sweeps compute the runs they use as they go. Up to 65,536 records each
// sequence is serial from its first step: the short ones are computed side
// by side before the early stages, the long ones walked beside the last of
// those, where few are left, and then among the early stages' butterflies,
// whose work hides the walk's latency, two steps at a time (the longest
// sequence, and the others one after another). All of them land in one
// table that the late sweeps only read, and that the plan keeps: its later
// runs only read it.
#include "fft/fft.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "fft/bit_reversal.hpp"
#include "fft/detail.hpp"
#include "fft/geometry.hpp"
#include "fft/kernels.hpp"
#include "fft/team.hpp"
#include "fft/twiddle.hpp"

namespace fft {

namespace {

using detail::bit_reverse;
using detail::early_block;
using detail::factor;
using detail::kernel_set;
using detail::middle_block_for;
using detail::parallel_from;
using detail::pass_depth;
using detail::restart_above;
using detail::restart_every;
using detail::share;
using detail::side_walk;
using detail::stage_step;

// Pi to ten decimals, the historical constant: the results depend on it.
constexpr double pi_to_ten_decimals = 3.1415926536;


// Twiddle factors of one run, computed or read ahead of the butterflies that
// use them: whole restart stretches, and a few KiB per thread.
constexpr std::size_t twiddle_run = detail::run_stretches * restart_every;
static_assert(twiddle_run % restart_every == 0 && early_block % twiddle_run == 0,
              "runs hold whole restart stretches");

constexpr factor one{1.0f, 0.0f};

int threads_for(std::size_t n, int threads) { return n >= parallel_from ? std::max(1, threads) : 1; }

stage_step make_step(std::size_t span, int sign) {
    const double angle = pi_to_ten_decimals / static_cast<double>(sign * static_cast<std::int64_t>(span));
    return {angle, static_cast<float>(std::cos(angle) - 1.0), static_cast<float>(std::sin(angle))};
}

// The angle of step m of a sequence, from which a restart takes its factor.
double restart_angle(const stage_step& s, std::size_t m) { return static_cast<double>(m) * s.angle; }

// The factor of step m of a sequence that restarts: taken from cos and sin.
factor restart_factor(const stage_step& s, std::size_t m) {
    const double theta = restart_angle(s, m);
    return {static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
}

inline bool restarts_at(bool restart, std::size_t m) { return restart && m != 0 && m % restart_every == 0; }

// The twiddles of every span below block, span S at records S-1 .. 2S-2.
// Lane l carries span block / 2^(l+1); the lanes' recurrences are
// independent, so they advance side by side and their latencies overlap.
// The steps m in [block / 2^(a+1), block / 2^a) belong to lanes 0 .. a-1
// alone, so each such stretch is walked with exactly those lanes, none of
// them tested at each step. Where few lanes are left, their steps' latency
// leaves the core mostly idle: a walk given is ticked along there.
// Steps from `limit` on are left out, and the factor of the longest
// sequence at step `limit` is returned, for a walk to take over.
template <std::size_t lanes>
struct early_lanes {
    std::array<stage_step, lanes> steps{};
    std::array<factor, lanes> w{};
};

// Measured on one thread: 2 to 3 % of the transform from 2^14 to 2^16
// records beyond the stretches alone; carrying in every stretch, nothing.
constexpr std::size_t carried_below_lanes = 4;

template <std::size_t active, std::size_t lanes>
void walk_early_lanes(early_lanes<lanes>& e, float* table, std::size_t block, bool restart, std::size_t from,
                      std::size_t end, detail::carried_walk& carried) {
    for (std::size_t m = from; m < end; ++m) {
        if constexpr (active <= carried_below_lanes) carried.tick();
        const bool fresh = restarts_at(restart, m);
#pragma GCC unroll 16
        for (std::size_t l = 0; l < active; ++l) {
            if (fresh) e.w[l] = restart_factor(e.steps[l], m);
            detail::put(table + 2 * ((block >> (l + 1)) - 1 + m), e.w[l]);
            e.w[l] = detail::next(e.w[l], e.steps[l]);
        }
    }
}

// Stretch a (from 0) has lanes - a lanes: the longest lanes go on alone.
template <std::size_t lanes, std::size_t... a>
void walk_early_stretches(early_lanes<lanes>& e, float* table, std::size_t block, bool restart, std::size_t limit,
                          side_walk* walk, std::index_sequence<a...>) {
    detail::carried_walk carried(walk);
    (walk_early_lanes<lanes - a>(e, table, block, restart, std::min(limit, a == 0 ? 0 : block >> (lanes - a + 1)),
                                 std::min(limit, block >> (lanes - a)), carried),
     ...);
}

template <std::size_t lanes>
factor fill_early_table_with(float* table, std::size_t block, int sign, bool restart, std::size_t limit,
                            side_walk* walk) {
    early_lanes<lanes> e;
    for (std::size_t l = 0; l < lanes; ++l) {
        e.steps[l] = make_step(block >> (l + 1), sign);
        e.w[l] = one;
    }
    walk_early_stretches(e, table, block, restart, limit, walk, std::make_index_sequence<lanes>{});
    return e.w[0];
}

factor fill_early_table(float* table, std::size_t block, int sign, bool restart, std::size_t limit,
                        side_walk* walk = nullptr) {
    switch (std::countr_zero(block)) {
    case 0: return one;
    case 1: return fill_early_table_with<1>(table, block, sign, restart, limit, walk);
    case 2: return fill_early_table_with<2>(table, block, sign, restart, limit, walk);
    case 3: return fill_early_table_with<3>(table, block, sign, restart, limit, walk);
    case 4: return fill_early_table_with<4>(table, block, sign, restart, limit, walk);
    case 5: return fill_early_table_with<5>(table, block, sign, restart, limit, walk);
    case 6: return fill_early_table_with<6>(table, block, sign, restart, limit, walk);
    case 7: return fill_early_table_with<7>(table, block, sign, restart, limit, walk);
    case 8: return fill_early_table_with<8>(table, block, sign, restart, limit, walk);
    case 9: return fill_early_table_with<9>(table, block, sign, restart, limit, walk);
    case 10: return fill_early_table_with<10>(table, block, sign, restart, limit, walk);
    default: return fill_early_table_with<11>(table, block, sign, restart, limit, walk);
    }
}
static_assert(early_block == 2048, "fill_early_table has a case per lane count up to 11");

// Runs t < runs (a power of two) of a restarting sequence into out, back to
// back: run t is steps from + t·apart .. + twiddle_run, from a restart point
// on. Each stretch starts afresh from cos and sin, so the instruction set's
// kernels walk the stretches of up to four runs side by side.
constexpr std::size_t most_runs_at_once = 4;
void restart_runs(const kernel_set& kernels, const stage_step& s, std::size_t from, std::size_t apart,
                  std::size_t runs, float* out) {
    double theta[most_runs_at_once * detail::run_stretches];
    double re[most_runs_at_once * detail::run_stretches];
    double im[most_runs_at_once * detail::run_stretches];
    for (std::size_t first = 0; first < runs; first += most_runs_at_once) {
        const std::size_t here = std::min(runs - first, most_runs_at_once);
        for (std::size_t t = 0; t < here; ++t) {
            for (std::size_t g = 0; g < detail::run_stretches; ++g) {
                // Step 0's angle is 0, whose factor is one.
                theta[t * detail::run_stretches + g] = restart_angle(s, from + (first + t) * apart + g * restart_every);
            }
        }
        kernels.restart_factors(theta, here * detail::run_stretches, re, im);
        kernels.runs_of_stretches(s, here, re, im, out + first * 2 * twiddle_run);
    }
}

constexpr std::size_t max_runs = (std::size_t{1} << detail::max_pass_depth) - 1;

// The early stages, blocks shared among the threads; one thread carries
// the walk along, and what it leaves is finished after them.
void early_stages(const kernel_set& kernels, float* parts, std::size_t n, std::size_t block, std::size_t end_span,
                  const float* table, side_walk& walk, int threads) {
    share(threads, n / block, [&](std::size_t first, std::size_t end) {
        side_walk* const carried = threads == 1 && walk.lanes != 0 ? &walk : nullptr;
        if (end_span > 1) kernels.early_stages(parts, block, first, end, end_span, table, carried);
    });
    detail::finish(walk);
}

// The sequences one sweep over spans s, 2s, .. reads: run 2^j - 1 + t is
// stage 2^j·s's sequence from step t·s on.
struct sweep_runs {
    int depth;
    std::array<stage_step, max_runs> steps{};
    std::array<std::size_t, max_runs> offset{};  // run r's first step in its sequence
    std::array<std::size_t, max_runs> place{};   // and where that step is in the table
};

sweep_runs runs_of_sweep(std::size_t span, int depth, int sign) {
    sweep_runs sweep{depth};
    for (int j = 0; j < depth; ++j) {
        const std::size_t half = std::size_t{1} << j;
        for (std::size_t t = 0; t < half; ++t) {
            sweep.steps[half - 1 + t] = make_step(span << j, sign);
            sweep.offset[half - 1 + t] = t * span;
            sweep.place[half - 1 + t] = (span << j) - 1 + t * span;
        }
    }
    return sweep;
}

// The early stages and then the middle ones, middle block by middle block,
// shared among the threads; every twiddle comes from the table.
void early_and_middle_stages(const kernel_set& kernels, float* parts, std::size_t n, std::size_t middle_block,
                             int sign, const float* table, int threads) {
    std::array<sweep_runs, max_runs> sweeps{};
    std::size_t count = 0;
    for (std::size_t span = early_block; span < middle_block; span <<= sweeps[count++].depth) {
        sweeps[count] = runs_of_sweep(span, pass_depth(span, middle_block, detail::most_per_cached_sweep), sign);
    }
    const std::size_t early_blocks = middle_block / early_block;
    share(threads, n / middle_block, [&](std::size_t first, std::size_t end) {
        for (std::size_t b = first; b < end; ++b) {
            kernels.early_stages(parts, early_block, b * early_blocks, (b + 1) * early_blocks, early_block, table,
                                 nullptr);
            std::size_t span = early_block;
            for (std::size_t i = 0; i < count; ++i) {
                const sweep_runs& sweep = sweeps[i];
                const std::size_t group = span << sweep.depth;
                std::array<const float*, max_runs> runs{};
                for (std::size_t r = 0; r + 1 < std::size_t{1} << sweep.depth; ++r) runs[r] = table + 2 * sweep.place[r];
                kernels.pass(parts, span, sweep.depth, runs.data(), 0, span, b * middle_block / group,
                             (b + 1) * middle_block / group);
                span = group;
            }
        }
    });
}

// The late stages, on rows: the buffer holds 2^stages rows of `stretch`
// records, and record `at` of row j is the transform's record
// base + j·span + first_step + at, base a multiple of 2^stages·span and
// first_step + stretch at most span. So stage span·2^i pairs row j with row
// j + 2^i, record by record, and the step of the pair is
// (j mod 2^i)·span + first_step + at. In memory the rows are the whole
// buffer in order (stretch = span, first_step 0); on disk they are stretches
// of the transform read side by side. Up to four stages a sweep: leg t of
// a sweep from stage i is 2^i rows, and its steps jump from row to row, so
// each run of factors covers the records of one row. The twiddles are read
// from `table` (span S's at S-1 .. 2S-2) or, where sequences restart,
// computed run by run; the runs and the groups of rows are shared among the
// threads.
void late_sweeps(const kernel_set& kernels, float* parts, std::size_t records, std::size_t stretch, std::size_t span,
                 std::size_t first_step, int sign, const float* table, int threads, float scale) {
    const int stages = std::countr_zero(records / stretch);
    const std::size_t run = std::min(stretch, twiddle_run);
    const std::size_t runs_in_row = stretch / run;
    const auto team = static_cast<std::size_t>(threads);
    const int most = detail::most_per_late_sweep(stages);
    for (int i0 = 0; i0 < stages;) {
        const int depth = pass_depth(std::size_t{1} << i0, std::size_t{1} << stages, most);
        const std::size_t legs = std::size_t{1} << depth;
        const std::size_t leg = stretch << i0;
        const std::size_t groups = records / (legs * leg);
        const std::size_t chunks = (std::size_t{1} << i0) * runs_in_row;
        const std::size_t slices = chunks >= team ? 1 : std::min(groups, (team + chunks - 1) / chunks);
        const bool last = i0 + depth == stages;
        std::array<stage_step, detail::max_pass_depth> steps{};
        for (int j = 0; j < depth; ++j) steps[static_cast<std::size_t>(j)] = make_step(span << (i0 + j), sign);
        share(threads, chunks * slices, [&](std::size_t first_item, std::size_t end_item) {
            float computed[max_runs][2 * twiddle_run];
            std::array<const float*, max_runs> runs{};
            for (std::size_t item = first_item; item < end_item; ++item) {
                const std::size_t chunk = item / slices;
                const std::size_t slice = item % slices;
                const std::size_t row = chunk / runs_in_row;  // within a leg
                const std::size_t at = chunk % runs_in_row * run;
                for (int j = 0; j < depth; ++j) {
                    const std::size_t half = std::size_t{1} << j;
                    const std::size_t stage = span << (i0 + j);
                    const std::size_t m = row * span + first_step + at;  // run t's first step: m + t·2^i0·span
                    // The rows of computed are back to back: the stage's runs are walked together.
                    if (table == nullptr) {
                        restart_runs(kernels, steps[static_cast<std::size_t>(j)], m, span << i0, half,
                                     computed[half - 1]);
                    }
                    for (std::size_t t = 0; t < half; ++t) {
                        const std::size_t r = half - 1 + t;
                        runs[r] = table != nullptr ? table + 2 * (stage - 1 + m + (t << i0) * span) : computed[r];
                    }
                }
                const std::size_t first_group = groups * slice / slices;
                const std::size_t end_group = groups * (slice + 1) / slices;
                kernels.pass(parts, leg, depth, runs.data(), row * stretch + at, run, first_group, end_group);
                if (last && scale != 0.0f) {
                    // The records just done are final: scaled while they are in the cache.
                    // (A copy of the factor: the stores could otherwise change it, which keeps
                    // the loop from being vectorised.)
                    const float factor = scale;
                    const std::size_t count = 2 * run;
                    for (std::size_t g = first_group; g < end_group; ++g) {
                        for (std::size_t t = 0; t < legs; ++t) {
                            float* const x = parts + 2 * (g * legs * leg + t * leg + row * stretch + at);
                            for (std::size_t i = 0; i < count; ++i) x[i] *= factor;
                        }
                    }
                }
            }
        });
        i0 += depth;
    }
}

// The stages from span `from` on: the buffer as rows of `from` records.
void late_stages(const kernel_set& kernels, float* parts, std::size_t n, std::size_t from, int sign,
                 const float* table, int threads, float scale) {
    late_sweeps(kernels, parts, n, from, from, 0, sign, table, threads, scale);
}

// The factor that divides by `divisor`, a power of two, as a multiplication:
// 1/divisor is exact in float, and the quotient is the exact product rounded
// once to float, which is what a float multiplication gives. So every part
// has the bits of its division by N in double rounded to float, at a
// fraction of a division's cost.
// A divisor of 0 is none, and gives 0: no scaling. A division by 1 is still
// a multiplication, which quiets a signalling NaN as the division does.
float scale_for(std::size_t divisor) {
    if (divisor == 0) return 0.0f;
    if (!std::has_single_bit(divisor)) throw std::invalid_argument("fft: a divisor that is not a power of two");
    return static_cast<float>(1.0 / static_cast<double>(divisor));
}

static_assert(2 * sizeof(float) * restart_above <= most_table_bytes && (std::size_t{1} << 16) <= restart_above,
              "the tables of every size (middle blocks are at most 2^16) fit what the header states");
static_assert(static_cast<std::size_t>(std::countr_zero(restart_above / early_block)) <= side_walk::most_lanes,
              "without restarts the walk carries every late stage");

const kernel_set& kernels_for(detail::path p) {
#if defined(FFT_HAVE_X86_PATHS)
    if (p == detail::path::avx512) return detail::avx512_kernels();
    if (p == detail::path::avx2) return detail::avx2_kernels();
#endif
    (void)p;
    return detail::portable_kernels();
}

}  // namespace

namespace detail {

bool path_supported(path p) {
    switch (p) {
    case path::portable: return true;
#if defined(FFT_HAVE_X86_PATHS)
    case path::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case path::avx512: return __builtin_cpu_supports("avx512f");
#else
    case path::avx2:
    case path::avx512: return false;
#endif
    }
    return false;
}

path best_path() {
    static const path best = path_supported(path::avx512) ? path::avx512
                              : path_supported(path::avx2) ? path::avx2
                                                           : path::portable;
    return best;
}

plan plan_on(path p, std::size_t n, int sign, std::size_t divisor) {
    return plan(n < vector_min_size ? portable_kernels() : kernels_for(p), n, sign, divisor);
}

void fft_in_place_on(path p, std::span<std::complex<float>> buffer, int sign, int threads, std::size_t divisor) {
    plan_on(p, buffer.size(), sign, divisor).execute(buffer, threads);
}

void restart_factors_on(path p, const double* theta, std::size_t count, double* re, double* im) {
    kernels_for(p).restart_factors(theta, count, re, im);
}

void late_stages_on_rows_on(path p, std::span<std::complex<float>> rows, std::size_t stretch, int first_stage,
                            int depth, std::size_t first_step, int sign, int threads, std::size_t divisor) {
    const std::size_t span = std::size_t{1} << first_stage;
    if (first_stage < std::countr_zero(restart_above) + 1 || depth < 1 || stretch == 0 || stretch % twiddle_run != 0 ||
        first_step % twiddle_run != 0 || first_step + stretch > span || rows.size() != stretch << depth) {
        throw std::invalid_argument("fft: rows that no transform on disk has");
    }
    late_sweeps(kernels_for(p), reinterpret_cast<float*>(rows.data()), rows.size(), stretch, span, first_step, sign,
                nullptr, threads_for(rows.size(), threads), scale_for(divisor));
}

}  // namespace detail

bool is_power_of_two(std::int64_t n) { return n >= 0 && (n & (n - 1)) == 0; }

plan::plan(std::size_t n, int sign, std::size_t divisor) : plan(detail::plan_on(detail::best_path(), n, sign, divisor)) {}

plan::plan(const kernel_set& kernels, std::size_t n, int sign, std::size_t divisor)
    : kernels_(&kernels), n_(n), sign_(sign), scale_(scale_for(divisor)) {
    if (!std::has_single_bit(n) && n != 0) {
        throw std::invalid_argument("fft: the number of records must be a power of two");
    }
    // Span S's factors at records S-1 .. 2S-2: every stage's without
    // restarts, the early and middle stages' with them.
    if (n > 1) table_ = std::make_unique_for_overwrite<float[]>(2 * ((n > restart_above ? middle_block_for(n) : n) - 1));
}

void plan::execute(std::span<std::complex<float>> buffer, int team) {
    if (buffer.size() != n_) throw std::invalid_argument("fft: a buffer of another size than its plan's");
    const std::size_t n = n_;
    const int sign = sign_;
    if (n <= 1) {
        // No stage to fold the division into.
        if (n == 1 && scale_ != 0.0f) buffer[0] = {buffer[0].real() * scale_, buffer[0].imag() * scale_};
        return;
    }
    const kernel_set& kernels = *kernels_;
    const int threads = threads_for(n, team);
    bit_reverse(buffer.data(), n, threads);
    // std::complex<float> is laid out as float[2]; record k is parts[2k], parts[2k+1].
    float* const parts = reinterpret_cast<float*>(buffer.data());
    float* const table = table_.get();
    const bool fill = !table_filled_;
    const bool restart = n > restart_above;
    const std::size_t block = std::min(n, early_block);
    // A single block leaves its last stage to the late sweeps (two records
    // have no early stage).
    const std::size_t early_end = n == block ? block / 2 : block;

    if (restart) {
        const std::size_t middle_block = middle_block_for(n);
        if (fill) {
            fill_early_table(table, block, sign, restart, block);
            const std::size_t runs = (middle_block - block) / twiddle_run;
            share(threads, runs, [&](std::size_t first, std::size_t end) {
                for (std::size_t i = first; i < end; ++i) {
                    const std::size_t at = block + i * twiddle_run;  // step at - span of span
                    const std::size_t span = std::bit_floor(at);
                    restart_runs(kernels, make_step(span, sign), at - span, 0, 1, table + 2 * (at - 1));
                }
            });
        }
        early_and_middle_stages(kernels, parts, n, middle_block, sign, table, threads);
        late_stages(kernels, parts, n, middle_block, sign, nullptr, threads, scale_);
    } else {
        side_walk walk;
        if (!fill) {
            // The table is whole from an earlier run.
        } else if (n == block) {
            // The table stops halfway along the last stage's sequence, where
            // the next longest one ends; the walk does the second half.
            const std::size_t half = block / 4;
            const factor from = fill_early_table(table, block, sign, restart, half);
            detail::add_lane(walk, make_step(block / 2, sign), from, block / 2 - half, table + 2 * (block / 2 - 1 + half));
        } else {
            for (std::size_t span = block; span < n; span *= 2) {
                detail::add_lane(walk, make_step(span, sign), one, span, table + 2 * (span - 1));
            }
            fill_early_table(table, block, sign, restart, block, &walk);
        }
        early_stages(kernels, parts, n, block, early_end, table, walk, threads);
        late_stages(kernels, parts, n, early_end, sign, table, threads, scale_);
    }
    table_filled_ = true;
}

void fft_in_place(std::span<std::complex<float>> buffer, int sign, int threads, std::size_t divisor) {
    plan(buffer.size(), sign, divisor).execute(buffer, threads);
}

void forward_fft(std::span<std::complex<float>> buffer, int threads) {
    fft_in_place(buffer, -1, threads, buffer.empty() ? 0 : buffer.size());
}

void inverse_fft(std::span<std::complex<float>> buffer, int threads) { fft_in_place(buffer, 1, threads); }

void late_stages_on_rows(std::span<std::complex<float>> rows, std::size_t stretch, int first_stage, int depth,
                         std::size_t first_step, int sign, int threads, std::size_t divisor) {
    detail::late_stages_on_rows_on(detail::best_path(), rows, stretch, first_stage, depth, first_step, sign, threads,
                                   divisor);
}

}  // namespace fft
