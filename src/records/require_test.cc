// A broken requirement ends the process in every build type, NDEBUG or not.
#include "records/require.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frame/testing/case_name.h"
#include "records/fixed_field.h"
#include "records/line_file.h"

namespace records {
namespace {

struct BrokenCase {
  std::string name;
  std::function<void()> breaks;
};

// Test output names a case instead of showing its bytes.
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

// Wider than the scratch that a field joined from its own text is built in.
FixedField<600> g_wide_field;

const BrokenCase kBrokenCases[] = {
    {"FieldJoinedFromItselfBeyondTheScratch",
     [] {
       concat_text(g_wide_field.ref(), {"x", g_wide_field.piece()});
     }},
    {"EmptySearchPattern",
     [] {
       FixedField<150> line;
       (void)read_record_containing(kLogChannel, line, "");
     }},
    {"SearchPatternEndingInABlank",
     [] {
       FixedField<150> line;
       (void)read_record_containing(kLogChannel, line, "CPU ");
     }},
    {"RecordReadFromAClosedChannel",
     [] {
       FixedField<150> line;
       (void)read_record(kLogChannel, line);
     }},
    {"SearchOnAClosedChannel",
     [] {
       FixedField<150> line;
       (void)read_record_containing(kLogChannel, line, "CPU");
     }},
    {"RecordReadFromStandardOutput",
     [] {
       FixedField<150> line;
       (void)read_record(kStandardOutput, line);
     }},
    {"StepBackOnAClosedChannel", [] { step_back(kLogChannel); }},
    {"RecordWrittenToAClosedChannel",
     [] { write_record(kResultsChannel, {"lost"}); }},
    {"ChannelOpenedTwice",
     [] {
       open_line_file(kLogChannel, "/dev/null", OpenMode::must_exist);
       open_line_file(kLogChannel, "/dev/null", OpenMode::must_exist);
     }},
};

class BrokenRequirement : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenRequirement, AbortsWithAMessage) {
  EXPECT_DEATH(GetParam().breaks(), "varnaby: requirement broken: ");
}

INSTANTIATE_TEST_SUITE_P(Records, BrokenRequirement,
                         testing::ValuesIn(kBrokenCases), frame::CaseName());

}  // namespace
}  // namespace records
