#include "app/start_up.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdlib>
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
    "       tandrel both-views.ssif|.m2ts|.h264 result.mkv [-y] [-r] [--cues | --no-cues]\n"
    "       tandrel --help | -h | --version\n"
    "->     input files file.264 file.mvc; output file result.mkv;\n"
    "->     file.264: the base view, an H.264/AVC Annex B elementary stream\n"
    "->     file.mvc: its MVC dependent view, an Annex B elementary stream\n"
    "->     both-views: one input of both views, a transport stream (.m2ts, .ssif, .ts)\n"
    "->         or an Annex B stream of base and dependent view units\n"
    "->     result.mkv: a regular file, not a pipe or device (sizes are written in place)\n"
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

// Two file names are the form with one input that holds both views.
TEST_F(StartUpTest, TooFewArgumentsPrintUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{base_},
        std::vector<std::string>{base_, "-y"}}) {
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

// With two names besides the options, the first is the input of both views
// and the options count wherever they stand; --no-cues is an option too.
TEST_F(StartUpTest, TwoFileNamesMeanOneInputOfBothViews) {
  const std::string combined = (fs::path(TANDREL_TEST_DATA) / "combined" / "MVCDS-4.h264").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{combined, output_, "-r"},
        std::vector<std::string>{"-r", combined, "--cues", output_, "-y"},
        std::vector<std::string>{combined, "--no-cues", "-y", output_, "-r"}}) {
    const auto run = RunInProcess(args);
    EXPECT_EQ(run.status, kExitCompleted) << run.err;
    const auto file = test::ReadMatroska(test::ReadFileBytes(output_));
    ASSERT_EQ(file.tracks.size(), 1u);
    EXPECT_EQ(file.tracks[0].video->stereo_mode, 14u);
    EXPECT_EQ(file.cues_offset.has_value(), args[1] != "--no-cues");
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
}

#if !defined(_WIN32)
// FIFOs, sockets, pipes, terminals and devices as POSIX systems make them.
// The descriptors and links standing in for the outputs a muxer cannot
// finish in place; closed at the end of the test.
class NotRegularOutputs {
 public:
  explicit NotRegularOutputs(const fs::path& folder) {
    Add((folder / "fifo.mkv").string());
    EXPECT_EQ(mkfifo(names_.back().c_str(), 0600), 0);

    Add((folder / "socket.mkv").string());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(names_.back().size(), sizeof address.sun_path);
    names_.back().copy(address.sun_path, sizeof address.sun_path - 1);
    Keep(socket(AF_UNIX, SOCK_STREAM, 0));
    EXPECT_EQ(bind(fds_.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    int ends[2] = {-1, -1};
    EXPECT_EQ(pipe(ends), 0);
    Keep(ends[0]);
    Keep(ends[1]);
    pipe_read_end_ = ends[0];
    Add("/dev/fd/" + std::to_string(ends[1]));  // the pipe, as /dev/stdout is in a pipeline

    // A terminal: the far side of a pseudo-terminal.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    Keep(terminal);
    if (terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0) {
      Add(ptsname(terminal));
    }

    Add("/dev/null");
    Add("/dev/full");
    Add((folder / "null.mkv").string());
    fs::create_symlink("/dev/null", names_.back());
    Add((folder / "folder.mkv").string());
    fs::create_directory(names_.back());
  }
  ~NotRegularOutputs() {
    for (const int fd : fds_) close(fd);
  }
  NotRegularOutputs(const NotRegularOutputs&) = delete;
  NotRegularOutputs& operator=(const NotRegularOutputs&) = delete;

  const std::vector<std::string>& names() const { return names_; }
  // True when nothing has been written into the pipe.
  bool PipeIsEmpty() const {
    char byte = 0;
    EXPECT_EQ(fcntl(pipe_read_end_, F_SETFL, O_NONBLOCK), 0);
    return read(pipe_read_end_, &byte, 1) < 0 && errno == EAGAIN;
  }

 private:
  void Add(std::string name) { names_.push_back(std::move(name)); }
  void Keep(int fd) {
    EXPECT_GE(fd, 0);
    if (fd >= 0) fds_.push_back(fd);
  }

  std::vector<std::string> names_;
  std::vector<int> fds_;
  int pipe_read_end_ = -1;
};

// The sizes are written in place when the file ends, which only a regular
// file can take. Anything else is refused at once: before any input is read
// (the base view here is a folder, whose reading would fail), without a
// question, without waiting on the FIFO for a reader.
TEST_F(StartUpTest, OutputThatIsNotARegularFileIsRefusedBeforeAnyInputIsRead) {
  const NotRegularOutputs outputs(scratch_.path());
  EXPECT_GE(outputs.names().size(), 8u);
  const std::string unreadable_base = scratch_.path().string();
  for (const std::string& output : outputs.names()) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"-y"}}) {
      std::vector<std::string> args = {unreadable_base, dependent_, output};
      args.insert(args.end(), extra.begin(), extra.end());
      const auto run = RunInProcess(args, "y\n");
      EXPECT_EQ(run.status, kExitFailed) << output;
      EXPECT_EQ(run.out, "") << output;
      EXPECT_EQ(run.err, "Error: mkv-file " + output +
                             " must be a regular file (the sizes are written in place when the "
                             "file ends)\n");
    }
  }
  EXPECT_TRUE(outputs.PipeIsEmpty());
  EXPECT_TRUE(fs::is_fifo(outputs.names()[0]));
}

#endif

// The same file by its own name, by another path to it and by a hard link
// (and, where the system makes them for anyone, a symbolic link).
TEST_F(StartUpTest, OutputThatIsAnInputIsRefusedBeforeItIsTouched) {
  const std::string hard_link = Path("hard.264");
  fs::create_hard_link(base_, hard_link);
  const std::string round_about =
      (scratch_.path() / ".." / scratch_.path().filename() / "in.264").string();
  std::vector<std::string> outputs = {base_, dependent_, hard_link, round_about};
#if !defined(_WIN32)
  const std::string symbolic_link = Path("symbolic.mvc");
  fs::create_symlink(dependent_, symbolic_link);
  outputs.push_back(symbolic_link);
#endif
  const std::vector<uint8_t> base_bytes = test::ReadFileBytes(base_);
  const std::vector<uint8_t> dependent_bytes = test::ReadFileBytes(dependent_);
  for (const std::string& output : outputs) {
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

// File names are UTF-8 on every system, whatever script they are in.
TEST_F(StartUpTest, NonAsciiFileNamesWork) {
  const auto utf8_path = [this](const std::string& name) {
    const std::u8string utf8 =
        (scratch_.path() / std::u8string(name.begin(), name.end())).u8string();
    return std::string(utf8.begin(), utf8.end());
  };
  const auto path = [](const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
  };
  const std::string film = "\xE6\x98\xA0\xE7\x94\xBB 3D";  // "film" in Japanese
  const std::string base = utf8_path(film + ".264");
  const std::string dependent = utf8_path(film + ".mvc");
  const std::string output = utf8_path(film + ".mkv");
  fs::copy_file(base_, path(base));
  fs::copy_file(dependent_, path(dependent));
  const auto run = RunInProcess({base, dependent, output});
  EXPECT_EQ(run.status, kExitCompleted) << run.out << run.err;
  ASSERT_TRUE(fs::is_regular_file(path(output)));
  EXPECT_GT(fs::file_size(path(output)), 1000u);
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
