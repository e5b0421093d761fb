// Test helper: the views of the sample data in tests/data.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tandrel::test {

// Every NAME.264 base view and NAME.mvc dependent view, sorted by name.
inline std::vector<std::filesystem::path> SampleViews() {
  std::vector<std::filesystem::path> views;
  for (const auto& entry : std::filesystem::directory_iterator(TANDREL_TEST_DATA)) {
    const std::filesystem::path extension = entry.path().extension();
    if (extension == ".264" || extension == ".mvc") views.push_back(entry.path());
  }
  std::ranges::sort(views);
  return views;
}

}  // namespace tandrel::test
