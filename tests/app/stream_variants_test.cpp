// Valid streams outside the conventions of demuxed discs: the same pictures
// without delimiters, with delimiters that say "any slice type", with other
// legal nal_ref_idc values, or with a trailing filler unit, must give the
// file the sample pairs give.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/annex_b_oracle.h"
#include "support/annex_b_stream.h"
#include "support/command_runner.h"
#include "support/file_bytes.h"
#include "support/scratch_directory.h"

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;

using Units = std::vector<Bytes>;
using Variant = std::function<Units(const Units&)>;

// The names of the sample pairs: every NAME.264 with a NAME.mvc beside it.
std::vector<std::string> SampleNames() {
  // Collects the stem of every NAME.264 in the test data directory that has a regular file
  // NAME.mvc beside it, so "x.264" with "x.mvc" present gives "x", and a .264 with no partner is
  // skipped.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(TANDREL_TEST_DATA)) {
    fs::path dependent = entry.path();
    dependent.replace_extension(".mvc");
    if (entry.path().extension() == ".264" && fs::is_regular_file(dependent)) {
      names.push_back(entry.path().stem().string());
    }
  }
  // directory_iterator gives no fixed order, so sorting keeps the instantiated test names and
  // their order the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

Units ReadUnits(const fs::path& path) { return SplitNalUnits(ReadFileBytes(path)); }

// Joins the units into one Annex B byte stream and writes it whole; the fclose check catches a
// write that fails only when the buffer is flushed.
void WriteStream(const fs::path& path, const Units& units) {
  const Bytes stream = test::AnnexBStream(units);
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), file), stream.size());
  ASSERT_EQ(std::fclose(file), 0);
}

Units Unchanged(const Units& units) { return units; }

// Drops every unit of the given NAL type and keeps the rest in their order.
Units WithoutType(const Units& units, uint8_t type) {
  Units kept;
  std::copy_if(units.begin(), units.end(), std::back_inserter(kept),
               [type](const Bytes& unit) { return NalUnitType(unit) != type; });
  return kept;
}

// Every delimiter says primary_pic_type 7: any slice type.
Units AnySliceTypeDelimiters(const Units& units) {
  Units changed = units;
  for (Bytes& unit : changed) {
    const uint8_t type = NalUnitType(unit);
    if ((type == kNalAccessUnitDelimiter || type == kNalDependentDelimiter) && unit.size() >= 2) {
      // 0xF0 is primary_pic_type 7 in the top three bits, then the stop bit and four zero bits;
      // the size check makes sure the byte after the header exists.
      unit[1] = 0xF0;
    }
  }
  return changed;
}

// The nal_ref_idc values 1, 2 and 3 rotated: legal values, all of them.
uint8_t RotatedReference(uint8_t header) {
  // nal_ref_idc sits in bits 5 and 6; 0 stays 0 so a non-reference unit stays one, and 1, 2, 3
  // become 2, 3, 1: header 0x65 (idc 3) gives 0x05 | 0x20 = 0x25.
  const int nal_ref_idc = (header >> 5) & 3;
  if (nal_ref_idc == 0) return header;
  return static_cast<uint8_t>((header & 0x9F) | ((nal_ref_idc % 3 + 1) << 5));
}

Units RotatedReferences(const Units& units) {
  Units changed = units;
  // Only the first byte of each unit, its header, is rewritten.
  for (Bytes& unit : changed) unit[0] = RotatedReference(unit[0]);
  return changed;
}

Units WithTrailingFiller(const Units& units) {
  Units changed = units;
  // Header 0x0C is NAL type 12, filler data, with nal_ref_idc 0; the 0xFF bytes are its filler and
  // 0x80 ends it.
  changed.push_back({0x0C, 0xFF, 0xFF, 0xFF, 0x80});
  return changed;
}

struct Muxed {
  CommandResult run;
  Bytes file;
};

// Writes both views under `name`, runs the program on them, and reads whatever output file the run
// left.
Muxed Mux(const fs::path& directory, const std::string& name, const Units& base,
          const Units& dependent) {
  const fs::path base_path = directory / (name + ".264");
  const fs::path dependent_path = directory / (name + ".mvc");
  const fs::path output = directory / (name + ".mkv");
  WriteStream(base_path, base);
  WriteStream(dependent_path, dependent);
  Muxed muxed;
  muxed.run =
      RunCommand({TANDREL_EXE, base_path.string(), dependent_path.string(), output.string(), "-y"});
  muxed.file = ReadFileBytes(output);
  return muxed;
}

struct VariantCase {
  const char* name;
  Variant base;
  Variant dependent;
};

class StreamVariants : public testing::TestWithParam<std::string> {};

TEST_P(StreamVariants, GiveTheFileOfTheSamplePair) {
  const fs::path data(TANDREL_TEST_DATA);
  const Units base = ReadUnits(data / (GetParam() + ".264"));
  const Units dependent = ReadUnits(data / (GetParam() + ".mvc"));
  ScratchDirectory scratch;
  // The unchanged pair's file is the reference that every variant must match byte for byte.
  const Muxed original = Mux(scratch.path(), "original", base, dependent);
  ASSERT_EQ(original.run.exit_status, 0) << original.run.standard_error;
  ASSERT_FALSE(original.file.empty());

  const auto without_delimiters = [](const Units& units) {
    return WithoutType(WithoutType(units, kNalAccessUnitDelimiter), kNalDependentDelimiter);
  };
  const std::vector<VariantCase> cases = {
      {"no delimiters in either view", without_delimiters, without_delimiters},
      {"no delimiters in the base view", without_delimiters, Unchanged},
      {"no delimiters in the dependent view", Unchanged, without_delimiters},
      {"delimiters for any slice type", AnySliceTypeDelimiters, AnySliceTypeDelimiters},
      {"a filler unit after the dependent view", Unchanged, WithTrailingFiller},
  };
  for (const VariantCase& c : cases) {
    // Every case reuses the "variant" paths, so each run writes over the previous case's inputs
    // and output.
    const Muxed variant = Mux(scratch.path(), "variant", c.base(base), c.dependent(dependent));
    EXPECT_EQ(variant.run.exit_status, 0) << c.name << ": " << variant.run.standard_error;
    // Empty standard error means the variant drew no warning either.
    EXPECT_EQ(variant.run.standard_error, "") << c.name;
    EXPECT_TRUE(variant.file == original.file) << c.name;
  }

  // Other legal nal_ref_idc values: the file differs in those header bytes only.
  const Muxed rotated =
      Mux(scratch.path(), "rotated", RotatedReferences(base), RotatedReferences(dependent));
  EXPECT_EQ(rotated.run.exit_status, 0) << rotated.run.standard_error;
  // Rotating header bits changes no lengths, so the files must be the same size.
  ASSERT_EQ(rotated.file.size(), original.file.size());
  size_t headers_changed = 0;
  for (size_t i = 0; i < original.file.size(); ++i) {
    if (rotated.file[i] == original.file[i]) continue;
    // A byte that differs must be the rotated form of the original byte, so a change anywhere but
    // a copied NAL header fails here.
    ASSERT_EQ(rotated.file[i], RotatedReference(original.file[i])) << "byte " << i;
    ++headers_changed;
  }
  // At least one header must have been rotated, or the comparison above tested nothing.
  EXPECT_GT(headers_changed, 0u);
}

INSTANTIATE_TEST_SUITE_P(SampleData, StreamVariants, testing::ValuesIn(SampleNames()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param;
                           // gtest allows only letters, digits and underscores in parameter names,
                           // so "MVCDS-4" becomes "MVCDS_4".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace tandrel::test
