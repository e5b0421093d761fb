#include "platform/output_target.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "platform/file_system.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tandrel::platform {

#if defined(_WIN32)

namespace {

bool IsDiskFile(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

}  // namespace

// Windows names its devices (NUL, CON, pipes) as files: what counts is what
// an opened handle says it is.
OutputTarget InspectOutputTarget(const char* utf8_name) {
  std::FILE* probe = OpenFile(utf8_name, "rb");
  if (probe == nullptr) return OutputTarget::Absent;
  const bool disk_file = IsDiskFile(probe);
  std::fclose(probe);
  return disk_file ? OutputTarget::RegularFile : OutputTarget::NotRegularFile;
}

OutputOpen OpenOutputFile(const char* utf8_name, std::FILE*& file) {
  file = OpenFile(utf8_name, "wb");
  if (file == nullptr) return OutputOpen::Failed;
  if (IsDiskFile(file)) return OutputOpen::Opened;
  std::fclose(file);
  file = nullptr;
  return OutputOpen::NotRegularFile;
}

#else

namespace {

OutputOpen CloseRefused(int fd, OutputOpen result) {
  (void)close(fd);  // nothing was written to it
  return result;
}

}  // namespace

OutputTarget InspectOutputTarget(const char* utf8_name) {
  struct stat info {};
  if (stat(utf8_name, &info) != 0) return OutputTarget::Absent;
  return S_ISREG(info.st_mode) ? OutputTarget::RegularFile : OutputTarget::NotRegularFile;
}

OutputOpen OpenOutputFile(const char* utf8_name, std::FILE*& file) {
  file = nullptr;
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader.
  // O_NOCTTY: a terminal opened here must not become the controlling one.
  const int fd = open(utf8_name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
  if (fd < 0) return errno == ENXIO ? OutputOpen::NotRegularFile : OutputOpen::Failed;
  struct stat info {};
  if (fstat(fd, &info) != 0) return CloseRefused(fd, OutputOpen::Failed);
  if (!S_ISREG(info.st_mode)) return CloseRefused(fd, OutputOpen::NotRegularFile);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return CloseRefused(fd, OutputOpen::Failed);
  }
  file = fdopen(fd, "wb");
  if (file == nullptr) return CloseRefused(fd, OutputOpen::Failed);
  return OutputOpen::Opened;
}

#endif

}  // namespace tandrel::platform
