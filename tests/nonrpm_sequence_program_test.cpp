/* Seeded random sequences of installs, modifies, repairs and uninstalls of
   the non-RPM route by the built console installer, with the user's files,
   damaged records, kills and failed system calls between and in the runs
   (tests/support/nonrpm_sequence.h). Each case is a seed and its length;
   the long run with new seeds is bench/nonrpm_sequence_bench.cpp, whose
   failures become rows here. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

#include "nonrpm_sequence.h"
#include "testutil.h"

namespace {

struct SeqCase {
    uint64_t seed;
    int steps;
};

void PrintTo(const SeqCase &c, std::ostream *out)
{
    *out << "seed " << c.seed << ", " << c.steps << " steps";
}

const SeqCase kCases[] = {
    {1u, 20}, {2u, 20}, {3u, 20}, {4u, 20}, {5u, 20},
    /* a stopped install owns only what it placed: the checker read what it
       placed after the run had removed it; a user's file at a planned path
       was a conflict for another package */
    {12000002u, 22}, {900004u, 18},
};

class NonRpmSequence : public ::testing::TestWithParam<SeqCase> {};

TEST_P(NonRpmSequence, InvariantsHoldAfterEveryStep)
{
    if (!testutil::rpm_tools_present() || !testutil::file_exists("/usr/bin/strace"))
        GTEST_SKIP() << "rpmbuild and strace are needed";
    seqtest::SequenceWorld world;
    std::string log;
    seqtest::Outcome o = seqtest::run_sequence(world, GetParam().seed, GetParam().steps, &log);
    EXPECT_EQ(-1, o.failed_step) << o.failure;
    EXPECT_EQ(GetParam().steps, o.steps);
    RecordProperty("steps", log);
}

INSTANTIATE_TEST_SUITE_P(Seeds, NonRpmSequence, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SeqCase> &info) {
                             return "seed" + std::to_string(info.param.seed);
                         });

} // namespace
