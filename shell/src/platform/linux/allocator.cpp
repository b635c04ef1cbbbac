#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/memory.hpp"

namespace vessly::shell::platform {

void return_large_blocks_when_freed() noexcept {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables != nullptr && std::strstr(tunables, "malloc.mmap_threshold") != nullptr) {
        return;
    }
    // glibc serves blocks from 128 KiB up with mappings of their own, but each time one is freed it
    // raises that threshold to the block's size (up to 32 MiB). From then on such blocks come from
    // the heap, whose freed pages the process keeps. Setting the threshold fixes it at its initial
    // value, and the heap's trim threshold with it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace vessly::shell::platform
