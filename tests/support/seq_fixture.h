/* An in-process session for the sequence-engine tests: properties, a log
   file, and package stores written byte by byte. */
#ifndef RASK_TEST_SEQ_FIXTURE_H
#define RASK_TEST_SEQ_FIXTURE_H

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "env.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "rpm_provider.h"
#include "seq.h"
#include "session.h"
#include "store.h"
#include "store_bytes.h"
#include "testutil.h"

namespace seqtest {

/* One store entry of component _internal_ unless told otherwise. */
using testutil::named_entry;
inline testutil::RawEntry entry(const std::string &name, const std::string &content,
                                const std::string &component = "_internal_")
{
    return named_entry(name, content, component);
}

/* A module document whose one action appends tag to T and goes to target. */
inline std::string module_doc(const std::string &tag, const std::string &target = "_next_")
{
    return "<m><behavior><action id=\"go\"><set property=\"T\" value=\"${T}" + tag + " \"/><next call=\"" + target +
           "\"/></action></behavior></m>";
}

class Engine : public ::testing::Test {
  protected:
    void SetUp() override
    {
        s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        ASSERT_EQ(0, env_init(s));
        ASSERT_EQ(0, session_init_cdata(s));
        log_path = dir.file("install.log");
        log_init(log_path.c_str());
        mkdir(dir.file("engine").c_str(), 0755);
        mkdir(dir.file("tmp").c_str(), 0700);
        set("ARCH", "KORVA64");
        set("TEMP_FOLDER", dir.file("tmp"));
        set("ENGINE_DIR", dir.file("engine"));
        set("step", "Step");
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::string log = log_text();
            fprintf(stderr, "---- end of %s ----\n%s\n", log_path.c_str(),
                    log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
        }
        seq_cache_free(s);
        /* the installed lists that the loops read for the records */
        rpm_free_list(s);
        nonrpm_free_list(s);
        env_free(&s->env);
        for (cdata_slot_t &slot : s->cdata)
            free(slot.id);
        log_disable();
        store_free(&s->cab);
        free(s);
    }

    void set(const std::string &name, const std::string &value) { env_set_string(s, name.c_str(), value.c_str()); }

    std::string get(const std::string &name)
    {
        char *v = env_get_string(s, name.c_str());
        std::string out = v ? v : "<none>";
        free(v);
        return out;
    }

    /* Makes the program's own store from the entries (again: a new store
       replaces the old one). */
    void package(const std::vector<testutil::RawEntry> &entries)
    {
        store_free(&s->cab);
        std::string path = dir.file("own.store." + std::to_string(++stores));
        testutil::write_file(path, testutil::build_store(entries));
        ASSERT_EQ(0, store_read_header(s, &s->cab, path.c_str()));
    }

    /* Writes a layer package beside the engine folder (ENGINE_DIR/..). */
    void layer_package(const std::string &file, const std::vector<testutil::RawEntry> &entries)
    {
        testutil::write_file(dir.file(file), testutil::build_store(entries));
    }

    /* init_sequence and sequence_execute over a package of a sequence.ini
       naming "main.xml" and the given documents. */
    int run_package(std::vector<testutil::RawEntry> entries)
    {
        entries.insert(entries.begin(), entry("sequence.ini", "_internal_:main.xml:\n"));
        package(entries);
        EXPECT_EQ(0, init_sequence(s));
        return sequence_execute(s);
    }

    std::string log_text() { return testutil::read_file(log_path); }

    testutil::TempDir dir;
    session_t *s = nullptr;
    std::string log_path;
    int stores = 0;
};

/* Counts the occurrences of needle in text. */
inline int count(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace seqtest

#endif
