// The floor of a whole run: what `spektra -1 b in out` does with the
// arithmetic taken away. One read of the whole file into a buffer of huge
// pages, one write of it to a new file; no transform, no flush. A benchmark
// peer, not a tool.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace {

bool read_all(int fd, char* data, std::size_t bytes) {
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t got = ::read(fd, data + done, bytes - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t bytes) {
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t put = ::write(fd, data + done, bytes - done);
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: copy_peer infile outfile\n");
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY);
    struct stat info;
    if (in < 0 || ::fstat(in, &info) != 0 || info.st_size <= 0) return 1;
    const auto bytes = static_cast<std::size_t>(info.st_size);
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return 1;
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    char* const data = static_cast<char*>(memory);
    if (!read_all(in, data, bytes)) return 1;
    ::close(in);

    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || !write_all(out, data, bytes) || ::close(out) != 0) return 1;
    ::munmap(memory, bytes);
    return 0;
}
