#include "platform/gathered_write.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_mapping.h"

namespace tandrel::platform {
namespace {

using Bytes = std::vector<uint8_t>;

// What the fake system call does on each call, in turn; once the script is
// used up, it writes all it is asked.
enum class Act : uint8_t { Interrupt, Fail, WriteNothing, WriteOne, WriteThree, WriteAll };

// A file whose writes follow a script, and that checks what it is handed.
struct ScriptedFile {
  explicit ScriptedFile(std::vector<Act> acts) : script(std::move(acts)) {}

  std::vector<Act> script;
  Bytes written;
  size_t calls = 0;
  bool handed_empty_piece = false;
  size_t most_pieces = 0;

  WriteAttempt operator()(std::span<const std::span<const uint8_t>> batch) {
    const Act act = calls < script.size() ? script[calls] : Act::WriteAll;
    ++calls;
    most_pieces = std::max(most_pieces, batch.size());
    size_t asked = 0;
    for (const auto piece : batch) {
      handed_empty_piece = handed_empty_piece || piece.empty();
      asked += piece.size();
    }
    if (act == Act::Interrupt) return {0, true, false};
    if (act == Act::Fail) return {0, false, true};
    const size_t limit = act == Act::WriteNothing ? 0
                         : act == Act::WriteOne   ? 1
                         : act == Act::WriteThree ? 3
                                                  : asked;
    size_t left = std::min(limit, asked);
    const size_t done = left;
    for (const auto piece : batch) {
      const size_t take = std::min(left, piece.size());
      written.insert(written.end(), piece.begin(),
                     piece.begin() + static_cast<std::ptrdiff_t>(take));
      left -= take;
    }
    return {done, false, false};
  }
};

// A block header and the pieces of its payload: lengths and units, as a
// block lays them out, with an empty piece among them.
struct Block {
  Bytes head = {0xA3, 0x40, 0x12, 0x81, 0x00, 0x00, 0x80};
  std::vector<Bytes> parts = {{0, 0, 0, 3}, {0x65, 0x88, 0x84}, {}, {0, 0, 0, 2}, {0x41, 0x9A}};

  std::vector<std::span<const uint8_t>> Pieces() const { return {parts.begin(), parts.end()}; }
  Bytes Whole() const {
    Bytes whole = head;
    for (const Bytes& part : parts) whole.insert(whole.end(), part.begin(), part.end());
    return whole;
  }
};

// Short writes are completed, interrupted calls made again, and a failure
// ends the write with the bytes before it down: whatever the calls do, the
// bytes that reach the file are a prefix of the block, in order.
TEST(WriteAllPieces, CompletesShortWritesRetriesInterruptionsAndStopsAtAFailure) {
  struct Case {
    const char* name;
    std::vector<Act> script;
    bool completes;
    size_t bytes_down;  // when it does not complete
  };
  const Block block;
  const size_t whole = block.Whole().size();
  const std::vector<Case> cases = {
      {"one call", {}, true, 0},
      {"a byte a call", std::vector<Act>(whole, Act::WriteOne), true, 0},
      {"three bytes a call, cutting lengths and units", std::vector<Act>(whole, Act::WriteThree),
       true, 0},
      {"interrupted before anything is written", {Act::Interrupt, Act::Interrupt}, true, 0},
      {"interrupted between short writes",
       {Act::WriteThree, Act::Interrupt, Act::WriteOne, Act::Interrupt, Act::WriteThree},
       true,
       0},
      {"fails at once", {Act::Fail}, false, 0},
      {"fails after short writes", {Act::WriteThree, Act::WriteOne, Act::Fail}, false, 4},
      {"fails after an interruption", {Act::WriteThree, Act::Interrupt, Act::Fail}, false, 3},
      {"a call that writes nothing", {Act::WriteOne, Act::WriteNothing}, false, 1},
  };
  for (const Case& c : cases) {
    ScriptedFile file(c.script);
    const bool completed = WriteAllPieces(block.head, block.Pieces(), file);
    EXPECT_EQ(completed, c.completes) << c.name;
    const Bytes expected = block.Whole();
    const size_t down = c.completes ? whole : c.bytes_down;
    EXPECT_EQ(file.written,
              Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(down)))
        << c.name;
    EXPECT_FALSE(file.handed_empty_piece) << c.name;
  }
}

// More pieces than one call takes go in several calls, none handed more
// than a batch; a piece partly written leads the next call.
TEST(WriteAllPieces, ManyPiecesGoInBatches) {
  std::vector<Bytes> parts;
  Bytes expected = {0xA3};
  for (int i = 0; i < 300; ++i) {
    parts.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    expected.insert(expected.end(), parts.back().begin(), parts.back().end());
  }
  const std::vector<std::span<const uint8_t>> pieces(parts.begin(), parts.end());
  for (const std::vector<Act>& script :
       {std::vector<Act>{}, std::vector<Act>(40, Act::WriteThree)}) {
    ScriptedFile file(script);
    const Bytes head = {0xA3};
    EXPECT_TRUE(WriteAllPieces(head, pieces, file));
    EXPECT_EQ(file.written, expected);
    EXPECT_LE(file.most_pieces, kGatherBatch);
    EXPECT_FALSE(file.handed_empty_piece);
  }
}

TEST(WriteAllPieces, NothingToWriteMakesNoCall) {
  ScriptedFile file({Act::Fail});
  const std::vector<Bytes> parts = {{}, {}};
  const std::vector<std::span<const uint8_t>> pieces(parts.begin(), parts.end());
  EXPECT_TRUE(WriteAllPieces({}, pieces, file));
  EXPECT_EQ(file.calls, 0U);
}

// On a real file, the bytes still in the file's buffer go before the
// gathered write, and buffered writes and seeks after it land where they
// belong.
TEST(WriteGathered, KeepsOrderWithTheFileBuffer) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const Block block;
  const std::string before = "before";
  const std::string after = "after";
  ASSERT_EQ(std::fwrite(before.data(), 1, before.size(), file), before.size());
  ASSERT_EQ(WriteGathered(file, block.head, block.Pieces()), GatheredWrite::Done);
  ASSERT_EQ(std::fwrite(after.data(), 1, after.size(), file), after.size());
  ASSERT_EQ(std::fseek(file, 1, SEEK_SET), 0);
  ASSERT_EQ(std::fputc('E', file), 'E');
  ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
  ASSERT_EQ(WriteGathered(file, {}, block.Pieces()), GatheredWrite::Done);
  ASSERT_EQ(std::fflush(file), 0);

  Bytes expected(before.begin(), before.end());
  expected[1] = 'E';
  const Bytes whole = block.Whole();
  expected.insert(expected.end(), whole.begin(), whole.end());
  expected.insert(expected.end(), after.begin(), after.end());
  expected.insert(expected.end(), whole.begin() + static_cast<std::ptrdiff_t>(block.head.size()),
                  whole.end());
  std::rewind(file);
  Bytes read(expected.size() + 1);
  EXPECT_EQ(std::fread(read.data(), 1, read.size(), file), expected.size());
  read.resize(expected.size());
  EXPECT_EQ(read, expected);
  std::fclose(file);
}

#if !defined(_WIN32)
// A piece that lies in a mapping of a file truncated since (another program
// cut the input short) cannot be read: the write says so, apart from a
// failure of the file written.
TEST(WriteGathered, APieceInAMappingCutShortIsUnreadable) {
  std::FILE* input = std::tmpfile();
  std::FILE* output = std::tmpfile();
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  const size_t page = MappingAlignment();
  const Bytes bytes(2 * page, 0x5A);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), input), bytes.size());
  ASSERT_EQ(std::fflush(input), 0);
  const uint8_t* const mapped = MapFileRange(input, 0, bytes.size());
  ASSERT_NE(mapped, nullptr);
  const std::span<const uint8_t> pieces[] = {{mapped, page}, {mapped + page, page}};
  ASSERT_EQ(WriteGathered(output, {}, pieces), GatheredWrite::Done);
  ASSERT_EQ(ftruncate(fileno(input), static_cast<off_t>(page)), 0);
  EXPECT_EQ(WriteGathered(output, {}, pieces), GatheredWrite::PieceUnreadable);
  UnmapFileRange(mapped, bytes.size());
  std::fclose(input);
  std::fclose(output);
}
#endif

}  // namespace
}  // namespace tandrel::platform
