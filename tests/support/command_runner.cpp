/*
 * Runs an external program through RunningCommand and returns what its Wait reports, and tests
 * whether a program is reachable by walking the colon-separated directories of PATH.
 */
#include "support/command_runner.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/running_command.h"

namespace tandrel::test {

CommandResult RunCommand(const std::vector<std::string>& arguments) {
  RunningCommand command(arguments);
  return command.Wait();
}

bool IsOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return false;
  }
  std::string_view directories(path);
  while (!directories.empty()) {
    const std::size_t colon = directories.find(':');
    const std::string_view directory = directories.substr(0, colon);
    // An empty PATH entry stands for the current directory; directories are rejected because
    // access grants X_OK to any searchable directory.
    const std::filesystem::path candidate =
        std::filesystem::path(directory.empty() ? "." : directory) / program;
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return true;
    }
    directories =
        colon == std::string_view::npos ? std::string_view{} : directories.substr(colon + 1);
  }
  return false;
}

}  // namespace tandrel::test
