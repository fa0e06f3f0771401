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
    /* a run killed after its record was finished, before the links that
       kept what its files replaced went */
    {12000004u, 11},
    /* a stopped install's line edited to another folder: its staged files
       are where its notes say */
    {14000001u, 10},
    /* a successful run whose removal of a kept link failed */
    {700012u, 8},
    /* a second install that leaves a stopped repair's copies of a package
       it was not asked for */
    {15000000u, 12},
    /* a file's rename into place that failed: its put-back is between two
       links of one file */
    {2000000u, 26},
    /* a repair that set a damaged record aside left its package out */
    {12000000u, 10},
    /* a killed removal whose %preun ran, then a second install of
       another package, then one of it */
    {43000007u, 22},
    /* a second install that leaves every record of a package a stopped
       repair and a stopped removal left */
    {53000007u, 17},
    /* two repairs stopped in turn leave three copies: the next install's
       $1 counts them all */
    {65000005u, 19},
    /* a modify whose removal of a package's scriptlets failed, then
       runs that find them */
    {76000012u, 4}, {72000013u, 25},
    /* a record write whose folder could not be flushed after its rename */
    {71000019u, 4},
    /* a stopped install owns only what it placed: the checker read what it
       placed after the run had removed it; a user's file at a planned path
       was a conflict for another package */
    {12000002u, 22}, {900004u, 18},
    /* an I/O error in the walk that clears a stopped run's folder: the run
       stops before it replaces the record whose mark brings the next run
       back there */
    {84000009u, 9}, {85000049u, 6}, {96000032u, 21},
    /* an install that saved a user's configuration file over an older
       .rpmorig, then failed */
    {81000043u, 27},
    /* a removal of two copies that failed after the newer one took the
       files they share: the next removal names the repair */
    {77000007u, 9},
    /* an uninstall of two copies killed after the newer one went */
    {72000018u, 12},
    /* a repair killed while it set a record's files aside */
    {74000018u, 22},
    /* a repair killed after it dropped one of a doubled line's two: the
       line left is a whole record */
    {85000016u, 18},
    /* a repair killed between the set-asides of a doubled line's two */
    {112000047u, 16},
    /* a repair killed after it saved a user's edited file at a %config
       path of a record it set aside */
    {106000010u, 30},
    /* a repair of a package whose damaged list names another package's
       file, or whose damaged line names another package file: the
       record it replaces or sets aside is no conflict */
    {830200002u, 24}, {830000013u, 23},
    /* a repair whose replaced copy's erase scriptlets cannot be copied
       for an I/O error ends with a warning */
    {830000004u, 29},
    /* another product's repair beside a stopped install whose list was
       damaged */
    {830200017u, 3},
    /* a finished record whose run was stopped before the links that kept
       what its files replaced went, then its line cut: its folder is
       still cleared */
    {830000017u, 16},
    /* the suite's repair beside the other product's record whose line
       was cut leaves its list and notes named by no line */
    {840100017u, 3},
    /* a repair killed after it dropped both lines of a doubled one and
       before it set their list aside: the next repair sets it aside */
    {840000018u, 29},
    /* a repair after a stopped one whose record's line was damaged to
       name another folder: it removes the proven copy and sets the
       damaged record aside, never removes by what that one lists */
    {840100049u, 10},
    /* two repairs killed in turn, then the list of the last one's record
       (staged, nothing placed) edited: the uninstall drops that record
       without following its list */
    {840200042u, 15},
    /* the database cut through the line of an install stopped while it
       placed its files: its list is no stopped run's leftover to clear
       (that left its files and scriptlets for good) but a lost line */
    {840200019u, 23},
    /* a first install whose save of the user's file at a %config path
       as .rpmorig failed: it stops before that file is written over */
    {861200009u, 1},
    /* a repair that sets aside a record whose line was edited: what that
       record lists is nobody's, and the user's edited file there is
       saved before the new copy goes in */
    {861000015u, 15},
    /* the other product's repair after the database was cut through the
       line of the suite's stopped removal: that list is a lost line of
       the suite's, never a leftover the other product clears */
    {861200019u, 13},
    /* a repair after the database lost the line of a run stopped while it
       staged: the staged files that run left in its folder's tree are
       cleared before its list is set aside */
    {850100057u, 23},
    /* a line doubled after the database was cut through its last line:
       the cut line is no record, and the other product's stays whole */
    {870100010u, 27},
    /* a repair that failed as it set a damaged record aside, its new
       record finished: the next run (a modify) ends that set-aside first,
       and is not refused for it */
    {880200002u, 29},
    /* a removal whose list could not be removed after its line went: the
       list keeps its notes, a leftover the next run clears, never a
       record that lost its line */
    {880100033u, 7},
    /* the database cut before the second copy of a doubled line: the
       other product's line is single again */
    {880000015u, 11},
    /* a read of a file list that failed as its digest was taken: the
       run stops naming the error, never sets the record aside for
       "another digest" */
    {890200003u, 2},
    /* an install killed after it dropped the line of the stopped copy it
       replaced, before that copy's list went: the list is the finished
       record's leftover, which the next run clears */
    {890400018u, 17},
    /* the database cut through the other product's line and the line of
       an install stopped while it staged: the next run undoes that
       install (no damage of the suite's), and a repair of a suite none
       of whose lines is left has nothing to repair */
    {890300027u, 2}, {890500029u, 4},
    /* the same cut beside a damaged record of the suite's whose line it
       took: that one the repair sets aside and mends (3) */
    {900100002u, 13},
    /* the database cut within the line of an install stopped while it
       staged: the piece left is a line that cannot be read, refused */
    {910300010u, 14},
    /* a modify killed as it forgot a stopped install's record, after its
       list went: the notes and placed list left name nothing, and go */
    {920000004u, 5},
    /* a repair killed as it ended the set-aside of a record whose list a
       failed repair set aside: one record kept aside, not two */
    {920000035u, 17},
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
