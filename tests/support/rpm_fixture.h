#ifndef RASK_RPM_FIXTURE_H
#define RASK_RPM_FIXTURE_H

#include <map>
#include <utility>
#include <string>
#include <vector>

#include "testutil.h"

namespace testutil {

/* A file of a fixture package, by its installed path. */
struct RpmFile {
    RpmFile() = default;
    RpmFile(std::string p, std::string c, int m = 0644) : path(std::move(p)), content(std::move(c)), mode(m) {}
    static RpmFile link(std::string p, std::string target)
    {
        RpmFile f(std::move(p), "");
        f.link_target = std::move(target);
        return f;
    }
    static RpmFile folder(std::string p, int m)
    {
        RpmFile f(std::move(p), "", m);
        f.dir = true;
        return f;
    }

    std::string path;        /* absolute, e.g. "/opt/fixt/bin/tool" */
    std::string content;
    int mode = 0644;
    std::string link_target; /* non-empty: a symbolic link */
    bool dir = false;
};

/* What a fixture package holds. Packages are built with the real rpmbuild. */
struct RpmSpec {
    std::string name = "fixt";
    std::string version = "1.0";
    std::string release = "1";
    std::string summary = "Fixture package";
    std::vector<std::string> prefixes = {"/opt/fixt"}; /* empty: not relocatable */
    std::vector<std::string> owned;                    /* %files; empty: the prefixes */
    std::string compression = "gzip";                  /* gzip, xz or zstd */
    int level = 0;                                     /* 0: the compressor's usual level */
    std::vector<RpmFile> files;
    int generated = 0;           /* further small files below <first prefix>/gen/NNN/ */
    long long big_size = 0;      /* a further file <first prefix>/big.dat of this size */
    /* scriptlets by rpm's section name ("pre", "post", "preun", "postun"),
       and their interpreters ("-p" of the section) */
    std::map<std::string, std::string> scripts;
    std::map<std::string, std::string> script_progs;
};

/* Whether rpm and rpmbuild are on the machine: a test that compares with
   them skips without them. */
bool rpm_tools_present();

/*
 * A private rpm world: while it lives, HOME is a temporary folder whose
 * .rpmmacros puts rpm's database (%_dbpath) and rpmbuild's tree (%_topdir)
 * inside it, so rpm never sees the machine's own database. The constructor
 * checks that rpm really uses the private database and throws otherwise
 * (without rpm on the machine there is nothing to check, and a test that
 * needs it skips: see rpm_tools_present).
 */
class RpmWorld {
  public:
    RpmWorld();
    ~RpmWorld();
    RpmWorld(const RpmWorld &) = delete;
    RpmWorld &operator=(const RpmWorld &) = delete;

    const std::string &root() const { return dir_.path(); }
    std::string dbpath() const { return dir_.file("rpmdb"); }

    /* Builds the package; returns the path of the .rpm file (throws on a
       build failure, with rpmbuild's output). */
    std::string build(const RpmSpec &spec);

    /* Builds count empty packages "<stem>-N" (N from 0), version 1.0,
       release 1, in one rpmbuild run; returns their paths in order. */
    std::vector<std::string> build_many(const std::string &stem, int count);

    /* Runs rpm with these arguments in this world. */
    RunResult rpm(const std::vector<std::string> &args);

  private:
    RunResult rpmbuild(const std::string &spec_text, const std::string &out, const std::string &payload);

    TempDir dir_;
    std::string old_home_;
    bool had_home_ = false;
    int builds_ = 0;
};

/* Unpacks the package with the real tools, "rpm2cpio RPM | cpio -idm",
   into folder (made when missing); throws when they fail. */
void rpm2cpio_unpack(const std::string &rpm, const std::string &folder);

/* The differences between two trees, file by file (type, mode, content,
   link target), as lines; empty when they are the same. Names in skip
   (first level) are left out of the first tree. */
std::string tree_differences(const std::string &a, const std::string &b, const std::vector<std::string> &skip = {});

} // namespace testutil

#endif
