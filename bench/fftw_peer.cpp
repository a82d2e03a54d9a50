// The shortest honest C++ program that does what `spektra -1 b in out` does:
// read the whole file with one read, forward FFT with an FFTW_ESTIMATE plan,
// divide by N, write the whole result with one write. Assumes a little-endian
// host and a power-of-two file; it is a benchmark peer, not a tool. FFTW uses
// the threads that OMP_NUM_THREADS names, one when it is unset.
#include <fcntl.h>
#include <fftw3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fftw_peer infile outfile\n");
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY);
    struct stat info;
    if (in < 0 || ::fstat(in, &info) != 0) return 1;
    const auto n = static_cast<int>(info.st_size / 8);
    const auto bytes = static_cast<std::size_t>(n) * 8;
    auto* data = static_cast<fftwf_complex*>(fftwf_malloc(bytes));
    if (!data || ::read(in, data, bytes) != static_cast<ssize_t>(bytes)) return 1;
    ::close(in);

    const char* threads = std::getenv("OMP_NUM_THREADS");
    if (threads != nullptr && std::stoi(threads) > 1) {
        fftwf_init_threads();
        fftwf_plan_with_nthreads(std::stoi(threads));
    }
    const fftwf_plan plan = fftwf_plan_dft_1d(n, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_execute(plan);
    const float scale = static_cast<float>(n);
    for (int k = 0; k < n; ++k) {
        data[k][0] /= scale;
        data[k][1] /= scale;
    }

    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || ::write(out, data, bytes) != static_cast<ssize_t>(bytes)) return 1;
    ::close(out);
    fftwf_destroy_plan(plan);
    fftwf_free(data);
    return 0;
}
