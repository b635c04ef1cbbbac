#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/memory.hpp"

namespace {

constexpr std::size_t kSize = 1 << 20;

// A read-only mapping of a new file on disk, every page read once. On a disk (not in memory, as a
// temporary folder may be), so that its pages can really be dropped.
class MappedFile {
public:
    explicit MappedFile(const std::string& name, char fill) : m_path(std::filesystem::current_path() / name) {
        std::ofstream(m_path, std::ios::binary) << std::string(kSize, fill);
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        ::fsync(fd);  // clean pages, as a library's are: written ones are not dropped
        m_data = static_cast<const char*>(mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd, 0));
        ::close(fd);
        read_all();
    }
    ~MappedFile() {
        munmap(const_cast<char*>(m_data), kSize);
        std::filesystem::remove(m_path);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    [[nodiscard]] const char* data() const { return m_data; }

    void read_all() const {
        volatile char sum = 0;
        for (std::size_t i = 0; i < kSize; i += 4096) {
            sum = static_cast<char>(sum + m_data[i]);
        }
    }

    // Resident kilobytes of the mapping, from /proc/self/smaps.
    [[nodiscard]] long resident_kb() const {
        std::ifstream smaps("/proc/self/smaps");
        std::string line;
        bool ours = false;
        while (std::getline(smaps, line)) {
            if (const auto dash = line.find('-'); dash != std::string::npos && line.find(' ') > dash &&
                                                   std::isxdigit(static_cast<unsigned char>(line[0]))) {
                ours = std::stoull(line.substr(0, dash), nullptr, 16) == reinterpret_cast<std::uintptr_t>(m_data);
            } else if (ours && line.starts_with("Rss:")) {
                return std::stol(line.substr(4));
            }
        }
        return -1;
    }

private:
    std::filesystem::path m_path;
    const char* m_data = nullptr;
};

TEST(MappedFilesTest, TrimDropsOnlyWhatWasMappedAfterTheSnapshotAndKeepsItReadable) {
    MappedFile before("mapped-files-test-before", 'a');
    if (madvise(const_cast<char*>(before.data()), 4096, MADV_PAGEOUT) != 0) {
        GTEST_SKIP() << "this kernel cannot be asked to drop pages";
    }
    before.read_all();
    auto snapshot = vessly::shell::platform::snapshot_mapped_files();
    MappedFile after("mapped-files-test-after", 'b');
    ASSERT_GT(before.resident_kb(), 0);
    ASSERT_GT(after.resident_kb(), 0);

    snapshot->trim();

    EXPECT_EQ(after.resident_kb(), 0);
    EXPECT_EQ(before.resident_kb(), static_cast<long>(kSize / 1024));
    // Read back from the file when used again.
    EXPECT_EQ(after.data()[0], 'b');
    EXPECT_EQ(after.data()[kSize - 1], 'b');
}

}  // namespace
