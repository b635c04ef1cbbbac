// Built into the toolkit-free part of the shell, so that its unit test runs everywhere.

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/memory.hpp"

namespace vessly::shell::platform {

namespace {

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool writable = false;
    std::string path;  // empty for anonymous memory and the kernel's own areas
};

// The process's mappings from /proc/self/maps: "start-end perms offset dev inode [path]".
std::vector<Mapping> read_mappings() {
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        const auto dash = range.find('-');
        if (dash == std::string::npos || perms.size() < 2) {
            continue;
        }
        Mapping mapping;
        try {
            mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
            mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        } catch (...) {
            continue;
        }
        mapping.writable = perms[1] == 'w';
        if (path.starts_with('/')) {
            mapping.path = std::move(path);
        }
        mappings.push_back(std::move(mapping));
    }
    return mappings;
}

class LinuxMappedFiles final : public MappedFiles {
public:
    LinuxMappedFiles() {
        for (auto& mapping : read_mappings()) {
            if (!mapping.path.empty()) {
                m_before.insert(std::move(mapping.path));
            }
        }
    }

    void trim() noexcept override {
        try {
            for (const auto& mapping : read_mappings()) {
                // Written pages hold data that exists nowhere else; only what the file holds is
                // dropped.
                if (mapping.path.empty() || mapping.writable || m_before.contains(mapping.path)) {
                    continue;
                }
                madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start, MADV_PAGEOUT);
            }
        } catch (...) {
            // Out of memory while listing: nothing is dropped.
        }
        malloc_trim(0);
    }

private:
    std::set<std::string> m_before;
};

}  // namespace

std::unique_ptr<MappedFiles> snapshot_mapped_files() {
    return std::make_unique<LinuxMappedFiles>();
}

}  // namespace vessly::shell::platform
