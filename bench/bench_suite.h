/* The sample-sized suite of the whole-suite install benchmarks: two packages
   built with rpmbuild in a private rpm world (many small files; one large
   file), both relocatable below /opt/bench, moved into ROOT/rpms, and the
   media configuration of one product that lists them. */
#ifndef RASK_BENCH_SUITE_H
#define RASK_BENCH_SUITE_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "rpm_fixture.h"

namespace bench {

struct SuiteRpms {
    std::vector<std::string> files; /* the many small files' package, then the large file's */
    std::string media;              /* "media.xml" */
};

inline std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

inline std::string suite_component(int id, const std::string &name, const std::string &dir, const std::string &file)
{
    return "<Component id=\"" + std::to_string(id) + "\" platform=\"ALL\"><Name>" + name + "</Name><Abbr>" + name +
           "</Abbr><RPMFileDir>" + dir + "</RPMFileDir><NONRPMProductCode>" + file +
           "</NONRPMProductCode><RPMProductCode>" + name + "</RPMProductCode><Version>1.0</Version>"
           "<RPMProductRelease>1</RPMProductRelease><RPMProductArch>noarch</RPMProductArch><Data>1</Data>"
           "<Selected>1</Selected></Component>";
}

inline SuiteRpms build_suite_rpms(testutil::RpmWorld &world, long big_mib, int small)
{
    testutil::RpmSpec many;
    many.name = "benchmany";
    many.prefixes = {"/opt/bench"};
    many.owned = {"/opt/bench/gen"};
    many.generated = small;
    testutil::RpmSpec big;
    big.name = "benchbig";
    big.prefixes = {"/opt/bench"};
    big.owned = {"/opt/bench/big.dat"};
    big.big_size = big_mib << 20;
    std::string rpms = world.root() + "/rpms";
    mkdir(rpms.c_str(), 0755);
    SuiteRpms suite;
    for (const auto &spec : {many, big}) {
        std::string built = world.build(spec);
        suite.files.push_back(rpms + "/" + base_name(built));
        if (rename(built.c_str(), suite.files.back().c_str()) != 0) {
            perror("rename");
            exit(1);
        }
    }
    suite.media = "<S><Product id=\"1\" platform=\"ALL\"><Name>Bench</Name><Abbr>bench</Abbr>"
                  "<Selected>1</Selected><RPMFileDir>" + rpms + "</RPMFileDir><NONRPMProductCode>" +
                  base_name(suite.files[0]) + "</NONRPMProductCode>" +
                  suite_component(1, "benchmany", rpms, base_name(suite.files[0])) +
                  suite_component(2, "benchbig", rpms, base_name(suite.files[1])) + "</Product></S>";
    return suite;
}

} // namespace bench

#endif
