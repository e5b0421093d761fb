#include "platform/file_mapping.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tandrel::platform {

#if defined(_WIN32)

// Windows' mappings want a mapping object per file and offsets in 64 KiB
// steps; the reads that stand in for them cost a copy and nothing else.
uint64_t MappableSize(std::FILE* /*file*/) { return 0; }

size_t MappingAlignment() { return 4096; }

const uint8_t* MapFileRange(std::FILE* /*file*/, uint64_t /*offset*/, size_t /*length*/) {
  return nullptr;
}

void UnmapFileRange(const uint8_t* /*base*/, size_t /*length*/) {}

#else

uint64_t MappableSize(std::FILE* file) {
  struct stat info {};
  const int fd = fileno(file);
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

size_t MappingAlignment() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

const uint8_t* MapFileRange(std::FILE* file, uint64_t offset, size_t length) {
  int flags = MAP_PRIVATE;
#if defined(MAP_POPULATE)
  // The pages are read at once rather than one fault at a time.
  flags |= MAP_POPULATE;
#endif
  void* const base =
      mmap(nullptr, length, PROT_READ, flags, fileno(file), static_cast<off_t>(offset));
  return base == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(base);
}

void UnmapFileRange(const uint8_t* base, size_t length) {
  munmap(const_cast<uint8_t*>(base), length);
}

#endif

}  // namespace tandrel::platform
