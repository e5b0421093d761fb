#include "support/scratch_directory.h"

#include <stdlib.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <string>
#include <system_error>

namespace tandrel::test {

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-test-XXXXXX").string();
#ifdef _WIN32
  // Windows has no mkdtemp: _mktemp_s picks a name that is free now, and
  // create_directory refuses it if another process has taken it since.
  std::error_code error;
  if (_mktemp_s(pattern.data(), pattern.size() + 1) != 0 ||
      (!std::filesystem::create_directory(pattern, error) && !error)) {
    error = std::make_error_code(std::errc::file_exists);
  }
  if (error) {
    throw std::filesystem::filesystem_error("cannot create a scratch directory", pattern, error);
  }
#else
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("cannot create a scratch directory", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
#endif
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tandrel::test
