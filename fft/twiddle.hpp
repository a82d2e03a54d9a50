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

// A few twiddle sequences walked in the gaps of the butterfly loops, where
// their serial latency is hidden: lane l keeps the factor of every every[l]-th
// step, for steps below end[l], at keep[l], keep[l] + 2, ...
struct side_walk {
    static constexpr std::size_t most = 4;
    std::size_t lanes = 0;
    std::size_t left = 0;  // steps the longest lane still has to take
    std::array<factor, most> w{};
    std::array<stage_step, most> steps{};
    std::array<std::size_t, most> every{};
    std::array<std::size_t, most> until{};  // steps to the next kept factor
    std::array<std::size_t, most> remaining{};
    std::array<float*, most> keep{};
    // Butterflies per step, so that the walk ends with the loops that carry it.
    std::size_t pace = 1;
    std::size_t credit = 0;

    void add(const stage_step& s, std::size_t keep_every, std::size_t end, float* out) {
        w[lanes] = one;
        steps[lanes] = s;
        every[lanes] = keep_every;
        until[lanes] = 0;
        remaining[lanes] = end;
        keep[lanes] = out;
        left = left > end ? left : end;
        ++lanes;
    }

    void step() {
        for (std::size_t l = 0; l < lanes; ++l) {
            if (remaining[l] == 0) continue;
            if (until[l] == 0) {
                put(keep[l], w[l]);
                keep[l] += 2;
                until[l] = every[l];
            }
            --until[l];
            --remaining[l];
            w[l] = next(w[l], steps[l]);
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
};

}  // namespace fft::detail
