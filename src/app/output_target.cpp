#include "app/output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tandrel {
namespace {

OutputOpen CloseRefused(int fd, OutputOpen result) {
  (void)close(fd);  // nothing was written to it
  return result;
}

}  // namespace

OutputTarget InspectOutputTarget(const char* name) {
  struct stat info {};
  if (stat(name, &info) != 0) return OutputTarget::Absent;
  return S_ISREG(info.st_mode) ? OutputTarget::RegularFile : OutputTarget::NotRegularFile;
}

OutputOpen OpenOutputFile(const char* name, std::FILE*& file) {
  file = nullptr;
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader.
  // O_NOCTTY: a terminal opened here must not become the controlling one.
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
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

}  // namespace tandrel
