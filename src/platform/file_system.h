// What differs between POSIX systems and Windows about files, in one place:
// 64-bit positions and sizes, the sequential-read hint, whether two names
// lead to one file, and file names in UTF-8.
//
// Windows' C library takes file names in the ANSI code page and positions as
// 32-bit longs; a 3D film is tens of gigabytes and its name may be in any
// script. POSIX systems take UTF-8 names and 64-bit positions as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tandrel::platform {

// fopen with a UTF-8 file name.
std::FILE* OpenFile(const char* utf8_name, const char* mode);

// True when the name can be opened for reading.
bool FileExists(const char* utf8_name);

// Absolute 64-bit repositioning; false on failure.
bool SeekTo(std::FILE* file, uint64_t offset);
bool SeekToEnd(std::FILE* file);

// The size of the open file in bytes; 0 when it has none (a pipe) or the
// system cannot tell.
uint64_t FileSize(std::FILE* file);

// True for a file that can be opened and read more than once from its start:
// a regular file or a disk; false for a pipe, FIFO, socket or terminal.
bool CanBeReadTwice(std::FILE* file);

// Reads up to `bytes` bytes from `offset` on into `to` without moving the
// file's position: a look at the head of an input before it is read. Returns
// the bytes read; 0 for a file that cannot be read so (a pipe, whose bytes
// would be lost to the reader).
size_t ReadAt(std::FILE* file, uint64_t offset, uint8_t* to, size_t bytes);

// The file will be read once, front to back: where the system takes the
// hint, it reads further ahead, which keeps a slow disk streaming.
void AdviseSequentialRead(std::FILE* file);

// True when `utf8_name` is the very file that `file` has open, by whatever
// path or link it is named: device and inode on POSIX systems, volume
// serial number and file index on Windows.
bool IsSameFile(const char* utf8_name, std::FILE* file);

}  // namespace tandrel::platform
