#include "app/start_up.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_in_process.h"
#include "app/version.h"
#include "support/file_bytes.h"
#include "support/mkv_reader.h"
#include "support/scratch_directory.h"

namespace tandrel {
namespace {

namespace fs = std::filesystem;
using test::RunInProcess;

constexpr char kUsageLines[] =
    "Usage: tandrel file.264 file.mvc result.mkv [-y] [-r] [--cues | --no-cues]\n"
    "       tandrel --help | -h | --version\n"
    "->     input files file.264 file.mvc; output file result.mkv;\n"
    "->     file.264: the base view, an H.264/AVC Annex B elementary stream\n"
    "->     file.mvc: its MVC dependent view, an Annex B elementary stream\n"
    "->     optional -y to automatically overwrite output file\n"
    "->     optional -r to set stereo mode \" right eye first\" (default is left)\n"
    "->     optional --cues for the seeking index (SeekHead and Cues), written by default\n"
    "->     optional --no-cues to leave the seeking index out\n"
    "->     --help or -h for this text, --version for the version\n";

// Too few arguments: the banner run together with the error, then the usage.
std::string UsageText() {
  return std::string("Tandrel (Version " TANDREL_VERSION ")") +
         "Error: not all files-names are given (input: 264, mvc; output: mkv) \n" + kUsageLines;
}

// Asked for: the banner on a line of its own.
std::string HelpText() {
  return std::string("Tandrel (Version " TANDREL_VERSION ")\n") + kUsageLines;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class StartUpTest : public testing::Test {
 protected:
  StartUpTest() {
    fs::copy_file(fs::path(TANDREL_TEST_DATA) / "MVCDS-4.264", base_);
    fs::copy_file(fs::path(TANDREL_TEST_DATA) / "MVCDS-4.mvc", dependent_);
  }
  std::string Path(const char* name) const { return (scratch_.path() / name).string(); }

  test::ScratchDirectory scratch_;
  const std::string base_ = Path("in.264");
  const std::string dependent_ = Path("in.mvc");
  const std::string output_ = Path("out.mkv");
};

TEST_F(StartUpTest, TooFewArgumentsPrintUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{base_, dependent_}}) {
    const auto run = RunInProcess(args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.out, UsageText());
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(fs::exists(output_));
}

// Help and the version are answered wherever the option stands, before
// anything else is done: nothing is opened or created.
TEST_F(StartUpTest, HelpAndVersionAreAnsweredOnStandardOutput) {
  struct AnswerCase {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string version_line = "tandrel " TANDREL_VERSION "\n";
  for (const AnswerCase& c : {
           AnswerCase{{"--help"}, HelpText()},
           AnswerCase{{"-h"}, HelpText()},
           AnswerCase{{base_, "-h"}, HelpText()},
           AnswerCase{{base_, dependent_, output_, "-y", "--help"}, HelpText()},
           AnswerCase{{"--version", "--help"}, HelpText()},
           AnswerCase{{"--version"}, version_line},
           AnswerCase{{base_, dependent_, output_, "--version"}, version_line},
       }) {
    const auto run = RunInProcess(c.args);
    EXPECT_EQ(run.status, kExitCompleted) << c.args.back();
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(fs::exists(output_));
}

// "tandrel", a blank, three numbers joined by dots, and the line feed.
bool IsVersionLine(const std::string& text) {
  constexpr std::string_view kName = "tandrel ";
  if (!text.starts_with(kName) || !text.ends_with('\n')) return false;
  const std::string_view number(text.data() + kName.size(), text.size() - kName.size() - 1);
  int parts = 0;
  size_t digits = 0;
  for (const char c : number) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0 && parts == 2;
}

TEST(StartUpAnswer, VersionIsOneLineWithAThreePartNumber) {
  EXPECT_FALSE(IsVersionLine("tandrel 2.1\n"));  // the check itself
  EXPECT_FALSE(IsVersionLine("tandrel 2.1.0"));
  const auto run = test::RunInProcess({"--version"});
  EXPECT_TRUE(IsVersionLine(run.out)) << run.out;
}

// Options are whole arguments: near misses of --help and --version are file
// names, too few of them here.
TEST(StartUpAnswer, NearMissesAreNotOptions) {
  for (const char* near_miss : {"-help", "--HELP", "-H", "--h", "-v", "-V", "--version=1"}) {
    const auto run = test::RunInProcess({near_miss});
    EXPECT_EQ(run.status, kExitUsage) << near_miss;
    EXPECT_EQ(run.out, UsageText()) << near_miss;
  }
}

// An answer that cannot be written is a failure, not a success.
TEST(StartUpAnswer, AnswerThatCannotBeWrittenFails) {
  for (const char* option : {"--help", "--version"}) {
    Console console{stdin, std::fopen("/dev/full", "w"), std::tmpfile()};
    ASSERT_NE(console.out, nullptr);
    const std::vector<const char*> argv = {"tandrel", option};
    EXPECT_EQ(RunTandrel(argv, console), kExitFailed) << option;
    std::fclose(console.out);
    std::fclose(console.err);
  }
}

TEST_F(StartUpTest, MissingInputsAreNamedAndTheOutputIsNotTouched) {
  const std::string missing = Path("missing.264");
  auto run = RunInProcess({missing, Path("missing.mvc"), output_});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_EQ(run.out, "Error: could not open h264-file " + missing + "\n");
  run = RunInProcess({base_, missing, output_});
  EXPECT_EQ(run.out, "Error: could not open mvc-file " + missing + "\n");
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(StartUpTest, ExistingOutputIsOverwrittenOnlyWhenAllowed) {
  const std::string question = "file exists: " + output_ + "; overwrite? (y/n): ";
  struct Answer {
    std::string input;
    bool overwrites;
  };
  for (const Answer& answer : {Answer{"\n  Y\n", true}, Answer{"yes\n", true}, Answer{"n\n", false},
                               Answer{"x", false}, Answer{"", false}}) {
    WriteText(output_, "keep me");
    const auto run = RunInProcess({base_, dependent_, output_}, answer.input);
    EXPECT_EQ(run.out.rfind(question, 0), 0u) << run.out;
    EXPECT_EQ(run.status, answer.overwrites ? kExitCompleted : kExitFailed);
    EXPECT_EQ(fs::file_size(output_) != 7, answer.overwrites) << "answer " << answer.input;
    if (!answer.overwrites) {
      EXPECT_EQ(run.out, question);
    }
  }
  WriteText(output_, "keep me");
  const auto forced = RunInProcess({base_, dependent_, output_, "-y"});
  EXPECT_EQ(forced.status, kExitCompleted);
  EXPECT_EQ(forced.out.find("file exists"), std::string::npos);
}

// The seeking index is written unless --no-cues stands anywhere on the
// command line; --cues asks for the default.
TEST_F(StartUpTest, OptionsAreWholeArgumentsAnywhere) {
  struct OptionCase {
    std::vector<std::string> extra;
    uint64_t stereo_mode;
    bool indexed;
  };
  for (const OptionCase& c : {
           OptionCase{{}, 13, true},
           OptionCase{{"-y", "-r"}, 14, true},
           OptionCase{{"-r", "-y"}, 14, true},
           OptionCase{{"-r", "-r", "stray"}, 14, true},
           OptionCase{{"-R", "--r", "-ry", "y"}, 13, true},
           OptionCase{{"--cues", "-r"}, 14, true},
           OptionCase{{"--cue", "-cues", "--CUES", "--cues=1"}, 13, true},
           OptionCase{{"--no-cues"}, 13, false},
           OptionCase{{"-r", "--no-cues", "-y"}, 14, false},
           OptionCase{{"--cues", "--no-cues"}, 13, false},
           OptionCase{{"--no-cues", "--cues"}, 13, false},
           OptionCase{{"--no-cue", "-no-cues", "--NO-CUES", "--no-cues=1", "--nocues"}, 13, true},
       }) {
    fs::remove(output_);
    std::vector<std::string> args = {base_, dependent_, output_};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(RunInProcess(args).status, kExitCompleted);
    const auto file = test::ReadMatroska(test::ReadFileBytes(output_));
    ASSERT_EQ(file.tracks.size(), 1u);
    EXPECT_EQ(file.tracks[0].video->stereo_mode, c.stereo_mode);
    EXPECT_EQ(file.seek_head_offset.has_value(), c.indexed);
    EXPECT_EQ(file.cues_offset.has_value(), c.indexed);
  }
}

TEST_F(StartUpTest, UnwritableOutputsAreReported) {
  const std::string in_missing_folder = Path("no/such/folder/out.mkv");
  auto run = RunInProcess({base_, dependent_, in_missing_folder});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_EQ(run.out, "Error: could not create mkv-file " + in_missing_folder + "\n");

  run = RunInProcess({base_, dependent_, "/dev/full", "-y"});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_EQ(run.err, "Error: could not write mkv-file /dev/full\n");
}

TEST_F(StartUpTest, OutputThatIsAnInputIsRefusedBeforeItIsTouched) {
  const std::string hard_link = Path("hard.264");
  const std::string symbolic_link = Path("symbolic.mvc");
  fs::create_hard_link(base_, hard_link);
  fs::create_symlink(dependent_, symbolic_link);
  const std::string round_about = (scratch_.path() / ".." / scratch_.path().filename() / "in.264");
  const std::vector<uint8_t> base_bytes = test::ReadFileBytes(base_);
  const std::vector<uint8_t> dependent_bytes = test::ReadFileBytes(dependent_);
  for (const std::string& output : {base_, dependent_, hard_link, symbolic_link, round_about}) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"-y"}}) {
      std::vector<std::string> args = {base_, dependent_, output};
      args.insert(args.end(), extra.begin(), extra.end());
      const auto run = RunInProcess(args, "y\n");
      EXPECT_EQ(run.status, kExitFailed) << output;
      EXPECT_EQ(run.out, "") << output;
      EXPECT_EQ(run.err, "Error: output file is the same as an input file: " + output + "\n");
      EXPECT_EQ(test::ReadFileBytes(base_), base_bytes);
      EXPECT_EQ(test::ReadFileBytes(dependent_), dependent_bytes);
    }
  }
}

TEST_F(StartUpTest, InputThatCannotBeReadIsReported) {
  const std::string folder = scratch_.path().string();
  auto run = RunInProcess({folder, dependent_, output_});
  EXPECT_EQ(run.status, kExitFailed);
  EXPECT_EQ(run.err, "Error: could not read h264-file " + folder + "\n");
  run = RunInProcess({base_, folder, output_, "-y"});
  EXPECT_EQ(run.err, "Error: could not read mvc-file " + folder + "\n");
}

TEST_F(StartUpTest, CompletedRunShowsProgressAndEndsTheLine) {
  const auto run = RunInProcess({base_, dependent_, output_});
  EXPECT_EQ(run.status, kExitCompleted);
  EXPECT_EQ(run.out, "\rdone: 100 %\rdone: 100 %\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace tandrel
