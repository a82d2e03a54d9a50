#pragma once
// The passes of a transform whose buffer lives on disk, planned from sizes
// alone, like fft/geometry.hpp one level down: a group of M = 2^g records
// is what memory holds at once.
//
// With N = 2^k records, R = N/M regions:
//  - Loading transposes: the record of index j goes to region j mod R, at
//    place j div R, so that a region holds every R-th record. Region r is
//    kept in slot reverse(r) (of k−g bits) on disk.
//  - The group pass transforms each slot as a transform of M records of its
//    own: its bit reversal is the whole transform's, restricted to the slot,
//    and its stages are the whole transform's first g, with the same
//    twiddle factors (above 65,536 records a factor depends only on its
//    stage and step, as every 16th is taken from cos and sin).
//  - Late passes do the remaining k−g stages, up to `depth` of them each:
//    2^depth stretches of `stretch` records, 2^first_stage records apart,
//    side by side in memory as rows.
// Every butterfly meets the same two values and the same factor as in
// memory, so the bits are those of the in-memory transform.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fft {

struct late_pass {
    int first_stage;     // its first stage has span 2^first_stage
    int depth;           // stages in the pass
    std::size_t stretch; // records in a row: M / 2^depth
};

struct disk_plan {
    int k = 0;  // N = 2^k records
    int g = 0;  // M = 2^g records in a group
    std::vector<late_pass> late;

    std::size_t group() const { return std::size_t{1} << g; }
    std::size_t regions() const { return std::size_t{1} << (k - g); }
    // The whole buffer is one group: it is held in memory.
    bool in_memory() const { return g == k; }
};

// The least group: above 65,536 records, so that its twiddle factors
// restart as the whole transform's do, and large enough to share among
// threads.
inline constexpr int least_group_stages = 17;

// The shortest read or write of scratch, in records: 64 KiB, long enough
// that the disk streams. A row of a late pass, and a region's stretch of a
// chunk in the loading pass, are never shorter.
inline constexpr std::size_t least_stretch = std::size_t{1} << 13;

// Groups held at once: the one being transformed, and the one being written
// and read meanwhile.
inline constexpr std::uint64_t groups_held = 2;

// The plan of a run of `records` with `budget` bytes for its records: one
// group of them all, and no late pass, where the budget holds the whole
// buffer; else plan_on_disk's. Empty for a count that is not a power of two
// (0 among them) or a budget too small for any plan.
std::optional<disk_plan> plan_passes(std::uint64_t records, std::uint64_t budget);

// The plan for `records` (a power of two, above what the budget holds) with
// `budget` bytes for the groups; empty when the budget holds too little.
std::optional<disk_plan> plan_on_disk(std::uint64_t records, std::uint64_t budget);

// The least budget for a transform of `records` on disk.
std::uint64_t least_budget_on_disk(std::uint64_t records);

}  // namespace fft
