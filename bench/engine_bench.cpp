// The engine's plan run again (and fft::fft_in_place, which plans in each
// call) against FFTW (single precision, in place, FFTW_MEASURE plan) and
// KissFFT, timed per transform with Google Benchmark. The engine and
// FFTW use the threads that OMP_NUM_THREADS names (one when it is unset for
// FFTW; every core for the engine); KissFFT has one.
// Each transform starts from the same random signal, restored untimed, so
// that repeated transforms never drift into infinities. The engine and FFTW
// transform memory of 2 MiB pages, the kind the programs' sample buffers are
// (platform/memory.hpp), 2 MiB-aligned whatever the size; KissFFT works out
// of place on plain vectors.
//
//   OMP_NUM_THREADS=T engine_bench [--wisdom=FILE] [Google Benchmark flags]
//
// FILE keeps FFTW's plans between runs: FFTW_MEASURE planning at 2^24 takes
// long, and it is not what is measured.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "fft/fft.hpp"

namespace {

using record = std::complex<float>;

std::vector<record> random_signal(std::size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> part(-1.0f, 1.0f);
    std::vector<record> signal(n);
    for (auto& r : signal) r = {part(rng), part(rng)};
    return signal;
}

// n records on 2 MiB pages, for both the engine and FFTW.
struct page_memory {
    static constexpr std::size_t page = std::size_t{2} << 20;
    std::size_t bytes;
    record* data;
    explicit page_memory(std::size_t n)
        : bytes((n * sizeof(record) + page - 1) / page * page),
          data(static_cast<record*>(std::aligned_alloc(page, bytes))) {
        if (data == nullptr) throw std::bad_alloc();
        madvise(data, bytes, MADV_HUGEPAGE);
    }
    page_memory(const page_memory&) = delete;
    page_memory& operator=(const page_memory&) = delete;
    ~page_memory() { std::free(data); }
};

// Times `transform` alone; `restore` runs before each call, untimed.
template <class Restore, class Transform>
void time_each(benchmark::State& state, Restore restore, Transform transform) {
    for (auto _ : state) {
        restore();
        const auto start = std::chrono::steady_clock::now();
        transform();
        benchmark::ClobberMemory();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
    }
}

// A plan made once and run again, as FFTW's and KissFFT's are: its table
// of twiddle factors is filled by the untimed first run.
void spektra_engine(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto input = random_signal(n);
    const page_memory memory(n);
    const std::span<record> work(memory.data, n);
    fft::plan plan(n, -1);
    const auto restore = [&] { std::copy(input.begin(), input.end(), work.begin()); };
    restore();
    plan.execute(work, omp_get_max_threads());
    time_each(state, restore, [&] { plan.execute(work, omp_get_max_threads()); });
}

// One call that plans and runs, as a program's single transform does.
void spektra_engine_once(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto input = random_signal(n);
    const page_memory memory(n);
    const std::span<record> work(memory.data, n);
    time_each(state, [&] { std::copy(input.begin(), input.end(), work.begin()); },
              [&] { fft::fft_in_place(work, -1, omp_get_max_threads()); });
}

void fftw_measure(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto input = random_signal(n);
    const page_memory memory(n);
    auto* work = reinterpret_cast<fftwf_complex*>(memory.data);
    const fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), work, work, FFTW_FORWARD, FFTW_MEASURE);
    time_each(state, [&] { std::memcpy(work, input.data(), n * sizeof(record)); }, [&] { fftwf_execute(plan); });
    fftwf_destroy_plan(plan);
}

void kissfft(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto input = random_signal(n);
    std::vector<kiss_fft_cpx> in(n), out(n);
    std::memcpy(in.data(), input.data(), n * sizeof(record));
    const kiss_fft_cfg config = kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    // Out of place, the library's usual use: the input stays as it was.
    time_each(state, [] {}, [&] { kiss_fft(config, in.data(), out.data()); });
    kiss_fft_free(config);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string wisdom;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--wisdom=", 0) == 0) wisdom = arg.substr(9);
    }
    fftwf_init_threads();
    fftwf_plan_with_nthreads(omp_get_max_threads());
    if (!wisdom.empty()) fftwf_import_wisdom_from_filename(wisdom.c_str());

    for (const int log2n : {10, 14, 16, 18, 20, 22, 24}) {
        const std::int64_t n = std::int64_t{1} << log2n;
        for (auto [name, function] :
             {std::pair{"spektra", &spektra_engine}, std::pair{"spektra_once", &spektra_engine_once},
              std::pair{"fftw", &fftw_measure}, std::pair{"kissfft", &kissfft}})
            benchmark::RegisterBenchmark(name, function)->Arg(n)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!wisdom.empty()) fftwf_export_wisdom_to_filename(wisdom.c_str());
}
