// Splitting one stream of both views: each unit to its view by its type, a
// PPS by the parameter set it names or, when both tables hold that id, by
// its place in the access unit.
#include "h264/view_split.h"

#include <gtest/gtest.h>

#include <vector>

namespace tandrel {
namespace {

using Unit = std::vector<uint8_t>;

// Parameter sets cut to what the split reads: ids as ue(v) codes.
const Unit kSps0 = {0x67, 0x64, 0x00, 0x28, 0x80};        // seq_parameter_set_id 0
const Unit kSubsetSps0 = {0x6F, 0x76, 0x00, 0x28, 0x80};  // 0
const Unit kSubsetSps1 = {0x6F, 0x76, 0x00, 0x28, 0x40};  // 1
const Unit kPpsNaming0 = {0x68, 0xC0};                    // pic 0, seq 0
const Unit kPpsNaming1 = {0x68, 0x48};                    // pic 1, seq 1
const Unit kPpsNaming5 = {0x68, 0x83, 0x00};              // pic 0, seq 5: unknown
const Unit kIdrSlice = {0x65, 0x88};
const Unit kSlice = {0x41, 0x9A};
const Unit kSliceExtension = {0x14, 0x00, 0x00, 0x00, 0x88};
const Unit kPrefix = {0x0E, 0x00, 0x00, 0x00};
const Unit kDelimiter = {0x09, 0x10};
const Unit kMvcDelimiter = {0x18, 0x10};
const Unit kNestingSei = {0x06, 0x25, 0x01, 0x00};
const Unit kTimingSei = {0x06, 0x01, 0x01, 0x00};

struct Step {
  const Unit* unit;
  SplitView view;
};

void ExpectRoutes(const std::vector<Step>& steps) {
  ViewSplit split;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(RouteUnit(split, *steps[i].unit), steps[i].view) << "unit " << i;
    // A view reads the unit that begins its next access unit twice.
    EXPECT_EQ(RouteUnit(split, *steps[i].unit), steps[i].view) << "unit " << i << " again";
  }
}

TEST(ViewSplit, UnitsGoByTheirType) {
  ExpectRoutes({{&kDelimiter, SplitView::Base},
                {&kTimingSei, SplitView::Base},
                {&kPrefix, SplitView::Neither},
                {&kIdrSlice, SplitView::Base},
                {&kSlice, SplitView::Base},
                {&kMvcDelimiter, SplitView::Dependent},
                {&kNestingSei, SplitView::Dependent},
                {&kSliceExtension, SplitView::Dependent},
                {&kSubsetSps1, SplitView::Dependent},
                {&kSps0, SplitView::Base}});
}

// As the published conformance streams lay them out: the SPS, the subset
// SPS, then both PPS, each naming a set that only one table holds.
TEST(ViewSplit, PpsGoesToTheViewWhoseSetItNames) {
  ExpectRoutes({{&kSps0, SplitView::Base},
                {&kSubsetSps1, SplitView::Dependent},
                {&kPpsNaming0, SplitView::Base},
                {&kPpsNaming1, SplitView::Dependent},
                {&kPrefix, SplitView::Neither},
                {&kIdrSlice, SplitView::Base},
                {&kSliceExtension, SplitView::Dependent},
                // Still named by its id after the dependent part began.
                {&kPpsNaming0, SplitView::Base}});
}

// Both tables hold id 0, or neither holds the id named: the place decides.
TEST(ViewSplit, PpsOfAnIdBothTablesHoldGoesByItsPlace) {
  ExpectRoutes({{&kSps0, SplitView::Base},
                {&kSubsetSps0, SplitView::Dependent},
                {&kPpsNaming0, SplitView::Base},
                {&kPrefix, SplitView::Neither},
                {&kIdrSlice, SplitView::Base},
                {&kSliceExtension, SplitView::Dependent},
                {&kPpsNaming0, SplitView::Dependent},
                {&kPpsNaming5, SplitView::Dependent},
                {&kDelimiter, SplitView::Base},
                {&kPpsNaming0, SplitView::Base},
                {&kMvcDelimiter, SplitView::Dependent},
                {&kPpsNaming0, SplitView::Dependent},
                {&kPrefix, SplitView::Neither},
                {&kPpsNaming0, SplitView::Base}});
}

}  // namespace
}  // namespace tandrel
