// Read-only views of parts of a file straight from the page cache, where the
// system offers them: a reader that passes over most of the bytes it looks
// at (a view's demultiplexer in a file of both views) is spared their copy.
//
// POSIX systems map with mmap. The Windows build does without mappings and
// its callers read instead; MappableSize tells them which to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tandrel::platform {

// The size of `file` when it is a regular, non-empty file whose parts can be
// mapped on this system; 0 otherwise (a pipe, a device, or no mappings here).
uint64_t MappableSize(std::FILE* file);

// The offsets of mappings are multiples of this (the page size).
size_t MappingAlignment();

// Maps `length` bytes of `file` from `offset`, a multiple of
// MappingAlignment(); null on failure. The mapping outlives the FILE's use
// of the bytes only until UnmapFileRange.
const uint8_t* MapFileRange(std::FILE* file, uint64_t offset, size_t length);

// Ends a mapping made by MapFileRange, with the length it was made with.
void UnmapFileRange(const uint8_t* base, size_t length);

}  // namespace tandrel::platform
