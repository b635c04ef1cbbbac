#pragma once

// Part of the platform seam (see platform.hpp) that needs no toolkit.

#include <memory>

namespace vessly::shell::platform {

// Memory a loaded module brought in, handed back once it is idle. Taken before the module is
// loaded, a snapshot knows which files were mapped then; trim() asks the system to drop the
// resident pages of the read-only file mappings that came after (the module's code and constant
// data and its libraries', read back from their files when used again), and returns the heap's free
// pages. Nothing is unmapped, so nothing changes for code that still runs. Main thread.
class MappedFiles {
public:
    virtual ~MappedFiles() = default;
    virtual void trim() noexcept = 0;
};
[[nodiscard]] std::unique_ptr<MappedFiles> snapshot_mapped_files();

// Makes every large block the program frees go back to the system at once. Without it the allocator
// keeps the pages of a large text's buffers once it has seen a few: a 9 MiB clip saved or copied
// back would leave the program 65-130 MiB larger for the rest of its life. Call at start, before
// any thread runs. A threshold the user set in the environment stands.
void return_large_blocks_when_freed() noexcept;

}  // namespace vessly::shell::platform
