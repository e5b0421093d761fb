// What mkvinfo and ffprobe make of the file a stopped run left. Without the
// tools (both come with the check tools of scripts/install-deps.sh) the
// checks are skipped.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_runner.h"

namespace tandrel::test {

inline bool HaveMediaTools() { return IsOnPath("mkvinfo") && IsOnPath("ffprobe"); }

inline std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::size_t CountLinesWith(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (const std::string& line : TextLines(text)) count += line.find(part) != std::string::npos;
  return count;
}

// ffprobe names its parsers by their addresses, which differ from run to run.
inline std::string WithoutAddresses(std::string text) {
  for (std::size_t at = text.find("@ 0x"); at != std::string::npos; at = text.find("@ 0x", at)) {
    std::size_t end = at + 4;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    text.erase(at + 1, end - at - 1);
    ++at;
  }
  return text;
}

inline CommandResult Mkvinfo(const std::filesystem::path& file) {
  return RunCommand({"mkvinfo", "--ui-language", "en_US", "--all", file.string()});
}

inline CommandResult FfprobePackets(const std::filesystem::path& file) {
  return RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_packets",
                     "-show_entries", "packet=size", "-of", "csv=p=0", file.string()});
}

// A file that ends part-way: both tools read every complete block, and
// complain of nothing but the element the end of the file cuts off (mkvinfo
// then tries to resync and exits with 1; ffprobe says the file ended early).
inline void ExpectToolsReadTheCompleteBlocks(const std::filesystem::path& file,
                                             std::size_t blocks) {
  if (!HaveMediaTools()) return;
  const CommandResult mkvinfo = Mkvinfo(file);
  EXPECT_EQ(mkvinfo.standard_error, "");
  EXPECT_EQ(CountLinesWith(mkvinfo.standard_output, "+ Simple block:"), blocks);
  std::size_t complaints = 0;
  for (const std::string& line : TextLines(mkvinfo.standard_output)) {
    complaints +=
        line.find("Warning") != std::string::npos || line.find("Error") != std::string::npos;
  }
  const std::size_t about_the_cut =
      CountLinesWith(mkvinfo.standard_output, "Error in the Matroska file structure at position") +
      CountLinesWith(mkvinfo.standard_output,
                     "Resync failed: no valid Matroska level 1 element found.");
  EXPECT_EQ(complaints, about_the_cut) << mkvinfo.standard_output;
  EXPECT_EQ(mkvinfo.exit_status, about_the_cut == 0 ? 0 : 1);

  const CommandResult ffprobe = FfprobePackets(file);
  EXPECT_EQ(ffprobe.exit_status, 0) << ffprobe.standard_error;
  EXPECT_EQ(TextLines(ffprobe.standard_output).size(), blocks);
  for (const std::string& line : TextLines(ffprobe.standard_error)) {
    EXPECT_TRUE(line.ends_with("File ended prematurely")) << line;
  }
}

// A finished file: both tools read every block and say of it no more than
// of the file a run over the whole input writes.
inline void ExpectToolsReadEveryBlock(const std::filesystem::path& file,
                                      const std::filesystem::path& finished, std::size_t blocks) {
  if (!HaveMediaTools()) return;
  const CommandResult mkvinfo = Mkvinfo(file);
  EXPECT_EQ(mkvinfo.exit_status, 0) << mkvinfo.standard_output;
  EXPECT_EQ(mkvinfo.standard_error, "");
  EXPECT_EQ(CountLinesWith(mkvinfo.standard_output, "+ Simple block:"), blocks);
  const CommandResult ffprobe = FfprobePackets(file);
  EXPECT_EQ(ffprobe.exit_status, 0);
  EXPECT_EQ(TextLines(ffprobe.standard_output).size(), blocks);
  EXPECT_EQ(WithoutAddresses(ffprobe.standard_error),
            WithoutAddresses(FfprobePackets(finished).standard_error));
}

}  // namespace tandrel::test
