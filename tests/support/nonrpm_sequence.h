/* A seeded random sequence of runs of the built console installer on the
   non-RPM route: installs, modifies, repairs and uninstalls of a few small
   packages (built once with rpmbuild) that share files and carry %config
   files and scriptlets, beside another product's package in the same
   database; between runs the user's files at and beside the packages'
   paths and random damage of any part of the records (the database file,
   a line, a file list, its notes, a placed list, the install records); in
   a run a SIGKILL or a failed system call (ENOSPC, EIO; EIO on reading the
   database too) at a random point, injected by strace, a repair without
   its package files, or a stop (Ctrl-C) or a "no" at a page of the
   console. The invariants are checked after every step. The ctest cases
   and the long run in bench/ share this code; no test framework here. */
#ifndef RASK_TEST_NONRPM_SEQUENCE_H
#define RASK_TEST_NONRPM_SEQUENCE_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rpm_fixture.h"

namespace seqtest {

/* What one package puts below the install folder, by path relative to it. */
struct PackageFiles {
    std::string name;                           /* the component and package name */
    std::map<std::string, std::string> files;   /* relative path -> contents */
    std::vector<std::string> config;            /* relative paths of %config files */
};

/* The packages and the installer, built once for many sequences, and the
   folders the runs work in (emptied before each sequence). */
class SequenceWorld {
  public:
    SequenceWorld();
    const std::vector<PackageFiles> &packages() const { return packages_; }
    const std::string &program() const { return program_; }
    /* the same suite, asking on the console for the folder and whether to
       go on after the products list */
    const std::string &paged_program() const { return paged_; }
    /* another product's installer, of package "legacy", which it installs
       into its own folder with the same database */
    const std::string &other_program() const { return other_; }
    std::string dir() const { return dir_.path(); }
    std::string home() const { return world_.root(); }
    /* where the suite's package files are */
    std::string rpms() const { return dir_.file("rpms"); }

  private:
    testutil::RpmWorld world_;
    testutil::TempDir dir_;
    std::vector<PackageFiles> packages_;
    std::string program_, paged_, other_;
};

struct Outcome {
    int steps = 0;        /* steps run */
    int failed_step = -1; /* the step (from 1) whose check failed, -1: none */
    std::string failure;  /* what failed, with the step's story */
    /* what the steps met, for the long run's summary */
    std::map<std::string, int> counts;
};

/* Runs a sequence of the given steps from an empty install folder and
   database; stops at the first broken invariant. log (may be null) gets a
   line a step. */
Outcome run_sequence(const SequenceWorld &world, uint64_t seed, int steps, std::string *log = nullptr);

} // namespace seqtest

#endif
