#include "platform/memory.hpp"

#include <windows.h>

#include <cstdint>
#include <new>

namespace platform {

// Memory from VirtualAlloc goes back to the system when it is freed.
void* map_work_area(std::size_t bytes) {
    void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void unmap_work_area(void* p, std::size_t) { ::VirtualFree(p, 0, MEM_RELEASE); }

// The buffer is the heap's, which gives pages back only as a whole.
void release_pages(void*, std::size_t) {}

}  // namespace platform
