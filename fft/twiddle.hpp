#pragma once
// The twiddle recurrence of one stage, shared by the driver and the kernels.
//
// GCC 12's SLP vectoriser can fold away the float rounding between steps of
// the recurrence; fft/CMakeLists.txt turns it off for the engine's files and
// the tests compare every size and path with the plain version to the bit.
#include <array>
#include <cstddef>

namespace fft::detail {

// A twiddle factor, held in floats as the recurrence stores it.
struct factor {
    float re;
    float im;
};

constexpr factor one{1.0f, 0.0f};

// One stage's recurrence: its angle and its float steps, held in double.
struct stage_step {
    double angle;
    double step_re;
    double step_im;
};

// w_re ← (w_re·step_re − w_im·step_im) + w_re and
// w_im ← (w_im·step_re + step_im·w_re) + w_im, both from the old factor, each
// part rounded to float at the end. The products are exact in double, so a
// fused multiply-add gives the same sums.
inline factor next(factor w, const stage_step& s) {
    const double re = w.re;
    const double im = w.im;
    return {static_cast<float>((re * s.step_re - im * s.step_im) + re),
            static_cast<float>((im * s.step_re + s.step_im * re) + im)};
}

inline void put(float* out, factor w) {
    out[0] = w.re;
    out[1] = w.im;
}

// One twiddle sequence walked step by step, keeping the factor of every
// every-th step, for the first `remaining` steps, at keep, keep + 2, ...
struct walk_lane {
    factor w = one;
    stage_step steps{};
    std::size_t every = 1;
    std::size_t until = 0;  // steps to the next kept factor
    std::size_t remaining = 0;
    float* keep = nullptr;

    void step() {
        if (remaining == 0) return;
        if (until == 0) {
            put(keep, w);
            keep += 2;
            until = every;
        }
        --until;
        --remaining;
        w = next(w, steps);
    }
};

// A few twiddle sequences walked in the gaps of the butterfly loops, where
// their serial latency is hidden. The lane count is fixed so that a local
// copy can live in registers.
template <std::size_t most>
struct walk_of {
    std::array<walk_lane, most> lane{};
    std::size_t lanes = 0;
    std::size_t left = 0;  // steps the longest lane still has to take
    // Butterflies per step, so that the walk ends with the loops that carry it.
    std::size_t pace = 1;
    std::size_t credit = 0;

    void add(const stage_step& s, std::size_t keep_every, std::size_t end, float* out, factor from) {
        lane[lanes] = {from, s, keep_every, 0, end, out};
        left = left > end ? left : end;
        ++lanes;
    }

    void step() {
        for (std::size_t l = 0; l < most; ++l) {
            if (l < lanes) lane[l].step();
        }
        --left;
    }

    // Called by the loops after `done` butterflies.
    void tick(std::size_t done) {
        credit += done;
        while (credit >= pace && left != 0) {
            credit -= pace;
            step();
        }
    }

    void finish() {
        while (left != 0) step();
    }

    template <std::size_t other>
    walk_of<other> resized() const {
        walk_of<other> r;
        for (std::size_t l = 0; l < lanes && l < other; ++l) r.lane[l] = lane[l];
        r.lanes = lanes;
        r.left = left;
        r.pace = pace;
        r.credit = credit;
        return r;
    }
};

using side_walk = walk_of<4>;

}  // namespace fft::detail
