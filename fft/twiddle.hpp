#pragma once
// The twiddle recurrence of one stage, written once: the driver walks it in
// scalars and in lanes of independent sequences, and each instruction set's
// kernels walk the stretches of a run in its vectors, always with this step.
//
// GCC 12's SLP vectoriser can fold away the float rounding between steps of
// the recurrence; fft/CMakeLists.txt turns it off for the engine's files and
// the tests compare every size and path with the plain version to the bit.
//
// The functions sit in an unnamed namespace: each file of the engine keeps
// its own copy, so that nothing compiled for one instruction set can stand in
// for another's at link time.
#include <cstddef>

namespace fft::detail {

// A twiddle factor, held in floats as the recurrence stores it.
struct factor {
    float re;
    float im;
};

// One stage's recurrence: its angle and its float steps, held in double.
struct stage_step {
    double angle;
    double step_re;
    double step_im;
};

// A few twiddle sequences walked side by side, each storing every factor it
// passes: the latency of each lane's steps overlaps the others'.
struct walk_lane {
    factor w;
    stage_step step;
    float* out;
    std::size_t remaining;
};

struct side_walk {
    static constexpr std::size_t most_lanes = 5;
    walk_lane lane[most_lanes]{};
    std::size_t lanes = 0;
    std::size_t left = 0;  // steps the longest lane still has to take
};

namespace {

inline double round_to_float(double x) { return static_cast<float>(x); }

// w_re ← (w_re·step_re − w_im·step_im) + w_re and
// w_im ← (w_im·step_re + step_im·w_re) + w_im, both from the old factor, each
// part rounded to float at the end. The products are exact in double, so a
// fused multiply-add gives the same sums. `real` is double or a vector of
// doubles, one stretch of a sequence per element.
template <class real>
inline void advance_factor(real& re, real& im, real step_re, real step_im) {
    const real old_re = re;
    re = round_to_float((old_re * step_re - im * step_im) + old_re);
    im = round_to_float((im * step_re + step_im * old_re) + im);
}

// Stretches of one sequence walked side by side, each from its first factor
// (re[g], im[g]): step k of stretch g lands at out[2(g·steps + k)]. The
// factors gather stretch by stretch in registers first and go to their
// places afterwards, so that the steps of all stretches run as vectors.
template <std::size_t stretches, std::size_t steps>
inline void walk_stretches(const stage_step& s, double* re, double* im, float* out) {
    float re_at[steps][stretches];
    float im_at[steps][stretches];
    for (std::size_t k = 0; k < steps; ++k) {
        for (std::size_t g = 0; g < stretches; ++g) {
            re_at[k][g] = static_cast<float>(re[g]);
            im_at[k][g] = static_cast<float>(im[g]);
            advance_factor(re[g], im[g], s.step_re, s.step_im);
        }
    }
    for (std::size_t g = 0; g < stretches; ++g) {
        for (std::size_t k = 0; k < steps; ++k) {
            out[2 * (g * steps + k)] = re_at[k][g];
            out[2 * (g * steps + k) + 1] = im_at[k][g];
        }
    }
}

inline factor next(factor w, const stage_step& s) {
    double re = w.re;
    double im = w.im;
    advance_factor(re, im, s.step_re, s.step_im);
    return {static_cast<float>(re), static_cast<float>(im)};
}

inline void put(float* out, factor w) {
    out[0] = w.re;
    out[1] = w.im;
}

inline void add_lane(side_walk& walk, const stage_step& s, factor from, std::size_t steps, float* out) {
    walk.lane[walk.lanes++] = {from, s, out, steps};
    if (steps > walk.left) walk.left = steps;
}

// One step of a lane: its factor stored, the next one formed.
inline void advance(walk_lane& lane) {
    put(lane.out, lane.w);
    lane.out += 2;
    --lane.remaining;
    lane.w = next(lane.w, lane.step);
}

inline void step(side_walk& walk) {
#pragma GCC unroll 8
    for (std::size_t l = 0; l < side_walk::most_lanes; ++l) {
        walk_lane& lane = walk.lane[l];
        if (l >= walk.lanes || lane.remaining == 0) continue;
        advance(lane);
    }
    --walk.left;
}

inline void finish(side_walk& walk) {
    while (walk.left != 0) step(walk);
}

// A side walk carried among other work, one tick at a time: the longest
// lane in one channel and the others one after another in a second, so a
// tick is two independent steps whose latency the other work hides. The
// two lanes are locals, so the compiler keeps them in registers.
class carried_walk {
public:
    explicit carried_walk(side_walk* walk) : walk_(walk) {
        if (walk_ == nullptr || walk_->lanes == 0) return;
        long_ = walk_->lane[walk_->lanes - 1];
        // A walk carried before, by other work, may have finished lanes.
        while (next_ + 2 < walk_->lanes && walk_->lane[next_].remaining == 0) ++next_;
        if (walk_->lanes > 1) rest_ = walk_->lane[next_];
    }
    carried_walk(const carried_walk&) = delete;
    carried_walk& operator=(const carried_walk&) = delete;

    void tick() {
        if (long_.remaining != 0) advance(long_);
        if (rest_.remaining != 0) {
            advance(rest_);
            if (rest_.remaining == 0 && next_ + 1 < walk_->lanes - 1) {
                walk_->lane[next_].remaining = 0;
                rest_ = walk_->lane[++next_];
            }
        }
    }

    // Leaves what is left to finish().
    ~carried_walk() {
        if (walk_ == nullptr || walk_->lanes == 0) return;
        walk_->lane[walk_->lanes - 1] = long_;
        if (walk_->lanes > 1) walk_->lane[next_] = rest_;
        walk_->left = 0;
        for (std::size_t l = 0; l < walk_->lanes; ++l) {
            if (walk_->lane[l].remaining > walk_->left) walk_->left = walk_->lane[l].remaining;
        }
    }

private:
    side_walk* walk_;
    walk_lane long_{};
    walk_lane rest_{};
    std::size_t next_ = 0;  // the lane rest_ walks
};

}  // namespace

}  // namespace fft::detail
