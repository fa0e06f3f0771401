/* A session with a package store of prerequisite rules, for the tests of
   the rules, the checks and the issue pages. */
#ifndef RASK_TEST_PREREQ_FIXTURE_H
#define RASK_TEST_PREREQ_FIXTURE_H

#include <string.h>

#include <string>
#include <vector>

#include "prerequisites.h"
#include "seq_fixture.h"

namespace prereqtest {

class Rules : public seqtest::Engine {
  protected:
    void TearDown() override
    {
        for (cdata_slot_t &slot : s->cdata)
            if (slot.used && slot.id && strcmp(slot.id, "prerequisite_dialog") == 0)
                prerequisite_list_free(static_cast<prerequisite_t *>(slot.data));
        prerequisites_free(s);
        Engine::TearDown();
    }

    /* Packages the main rules document (and further entries) and loads it. */
    int load(const std::string &main, std::vector<testutil::RawEntry> more = {})
    {
        more.insert(more.begin(), seqtest::entry("prerequisites_prod_def.xml", main));
        package(more);
        return prerequisites_init_data(s);
    }

    /* The same with every ' of the documents written as ": the reader
       takes attribute values in double quotes only. */
    int load_q(std::string main, std::vector<testutil::RawEntry> more = {})
    {
        for (char &c : main)
            c = c == '\'' ? '"' : c;
        for (testutil::RawEntry &e : more)
            for (char &c : e.content)
                c = c == '\'' ? '"' : c;
        return load(main, more);
    }

    prereq_t *p() { return s->prereq; }

    /* The three issue lists, joined by '|'. */
    std::string issues() { return get("SIGNIFICANCE") + "|" + get("SHORT_DESC") + "|" + get("FULL_DESC"); }

    /* Leaves the property without a value, as if it were never set. */
    void unset(const std::string &name) { env_set_internal(s, &s->env, name.c_str(), nullptr, -1); }

    void clear_issues()
    {
        set("SIGNIFICANCE", "");
        set("SHORT_DESC", "");
        set("FULL_DESC", "");
    }
};

} // namespace prereqtest

#endif
