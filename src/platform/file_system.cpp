/*
 * Gives each platform one implementation of the file calls that file_system.h declares. On
 * Windows, UTF-8 names are widened to UTF-16, the 64-bit _fseeki64, _ftelli64 and _fstat64 calls
 * are used, and ReadAt moves and then restores the stream's position. On POSIX systems fopen,
 * fseeko, fstat and pread are called as they are. FileExists is shared and goes through OpenFile.
 */
#include "platform/file_system.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace tandrel::platform {

#if defined(_WIN32)

namespace {

std::wstring Widen(const char* utf8) {
  // With a length of -1 the count includes the terminating null, so "a.mkv" gives 6. Invalid UTF-8
  // makes the call fail, and an empty string comes back.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length - 1));  // without the terminator
  return wide;
}

// The volume and the index of a file on it, which no other file shares.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

}  // namespace

std::FILE* OpenFile(const char* utf8_name, const char* mode) {
  const std::wstring name = Widen(utf8_name);
  const std::wstring wide_mode = Widen(mode);
  // An empty result means an empty or invalid name; no file is opened.
  if (name.empty()) return nullptr;
  return _wfopen(name.c_str(), wide_mode.c_str());
}

bool SeekTo(std::FILE* file, uint64_t offset) {
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool SeekToEnd(std::FILE* file) { return _fseeki64(file, 0, SEEK_END) == 0; }

uint64_t FileSize(std::FILE* file) {
  struct _stat64 info {};
  if (_fstat64(_fileno(file), &info) != 0 || info.st_size < 0) return 0;
  // Pipes and devices count as size 0 here, which ReadAt relies on to refuse them.
  if ((info.st_mode & _S_IFREG) == 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

bool CanBeReadTwice(std::FILE* file) {
  struct _stat64 info {};
  return _fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFREG) != 0;
}

// No pread: the position is moved and put back, on regular files only (a
// pipe cannot go back).
size_t ReadAt(std::FILE* file, uint64_t offset, uint8_t* to, size_t bytes) {
  if (FileSize(file) == 0) return 0;
  const __int64 position = _ftelli64(file);
  if (position < 0 || !SeekTo(file, offset)) return 0;
  const size_t got = std::fread(to, 1, bytes, file);
  // This keeps the caller's own later reads from seeing this read's end or error.
  std::clearerr(file);
  // If the old position cannot be restored, 0 is returned even though `to` may already hold bytes.
  if (_fseeki64(file, position, SEEK_SET) != 0) return 0;
  return got;
}

// Windows takes the hint only when a file is opened (FILE_FLAG_SEQUENTIAL_SCAN),
// and reads ahead on its own for files read front to back.
void AdviseSequentialRead(std::FILE* /*file*/) {}

bool IsSameFile(const char* utf8_name, std::FILE* file) {
  const std::wstring name = Widen(utf8_name);
  if (name.empty()) return false;
  // Opening for attributes only works whatever sharing the other opener chose.
  HANDLE named = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  FileIdentity named_identity;
  FileIdentity open_identity;
  // Both identities must be read; a handle that cannot be queried makes the answer false.
  const bool known =
      IdentityOf(named, named_identity) &&
      IdentityOf(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), open_identity);
  CloseHandle(named);
  return known && named_identity == open_identity;
}

#else

std::FILE* OpenFile(const char* utf8_name, const char* mode) { return std::fopen(utf8_name, mode); }

bool SeekTo(std::FILE* file, uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool SeekToEnd(std::FILE* file) { return fseeko(file, 0, SEEK_END) == 0; }

uint64_t FileSize(std::FILE* file) {
  struct stat info {};
  // Unlike the Windows branch, the file type is not checked here; the size is whatever fstat
  // reports.
  if (fstat(fileno(file), &info) != 0 || info.st_size < 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

bool CanBeReadTwice(std::FILE* file) {
  struct stat info {};
  // Block devices count too, so a disk read directly can be looked at twice.
  return fstat(fileno(file), &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

size_t ReadAt(std::FILE* file, uint64_t offset, uint8_t* to, size_t bytes) {
  size_t got = 0;
  while (got < bytes) {
    // pread may return fewer bytes than asked. Each call starts at offset + got, so 100 bytes read
    // in calls of 60 and 40 land back to back.
    const ssize_t n = pread(fileno(file), to + got, bytes - got, static_cast<off_t>(offset + got));
    if (n <= 0) break;  // the end of the file, a pipe (ESPIPE) or an error
    got += static_cast<size_t>(n);
  }
  return got;
}

void AdviseSequentialRead(std::FILE* file) {
#if defined(POSIX_FADV_SEQUENTIAL)
  // Pipes refuse the hint, harmlessly.
  (void)posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)file;
#endif
}

bool IsSameFile(const char* utf8_name, std::FILE* file) {
  struct stat named {};
  struct stat opened {};
  // stat follows links, so a link to the open file compares equal by device and inode.
  return stat(utf8_name, &named) == 0 && fstat(fileno(file), &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

#endif

bool FileExists(const char* utf8_name) {
  // An existing file that cannot be opened for reading counts as absent.
  std::FILE* probe = OpenFile(utf8_name, "rb");
  if (probe == nullptr) return false;
  std::fclose(probe);
  return true;
}

}  // namespace tandrel::platform
