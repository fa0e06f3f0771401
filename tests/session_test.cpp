/*
 * Checks the session's fixed table of client-data slots, which maps a text id to a caller's
 * pointer. Adding under an id already held replaces the pointer in its own slot, a full table
 * refuses only new ids, a delete empties a slot that the next add takes first, and null arguments
 * give -1 or null.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "session.h"

namespace {

struct Slots : ::testing::Test {
    session_t s{};
    void SetUp() override { ASSERT_EQ(0, session_init_cdata(&s)); }
    void TearDown() override
    {
        // The slots' ids are heap strings the tests leave in the table, so each is freed here; an
        // unused slot's null id makes free do nothing.
        for (cdata_slot_t &slot : s.cdata)
            free(slot.id);
    }
};

TEST_F(Slots, ReplaceInPlace)
{
    int a = 1, b = 2;
    ASSERT_EQ(0, session_add_cdata(&s, &a, "tool_selection_dialog"));
    ASSERT_EQ(0, session_add_cdata(&s, &b, "tool_selection_dialog"));
    EXPECT_EQ(&b, session_get_cdata(&s, "tool_selection_dialog"));
    // Slot 1 stays unused: the second add found the id in slot 0 and replaced its pointer there.
    EXPECT_EQ(0, s.cdata[1].used);
    // Ids compare with case, so a capital first letter finds nothing.
    EXPECT_EQ(nullptr, session_get_cdata(&s, "Tool_selection_dialog"));
}

TEST_F(Slots, FullTable)
{
    static int data[RASK_CDATA_SLOTS];
    for (int i = 0; i < RASK_CDATA_SLOTS; ++i)
        ASSERT_EQ(0, session_add_cdata(&s, &data[i], ("id" + std::to_string(i)).c_str()));
    int extra = 0;
    EXPECT_EQ(-1, session_add_cdata(&s, &extra, "one-more"));
    // A full table still takes an id it already holds, because that add replaces in place.
    EXPECT_EQ(0, session_add_cdata(&s, &extra, "id5"));
    EXPECT_EQ(&extra, session_get_cdata(&s, "id5"));
}

TEST_F(Slots, DeleteAndReuseFirstEmptySlot)
{
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(-1, session_delete_cdata(&s, "never"));
    session_add_cdata(&s, &a, "first");
    session_add_cdata(&s, &b, "second");
    // The delete empties slot 0, which the add of "third" then reuses ahead of the free slots
    // after "second".
    EXPECT_EQ(0, session_delete_cdata(&s, "first"));
    EXPECT_EQ(nullptr, session_get_cdata(&s, "first"));
    session_add_cdata(&s, &c, "third");
    EXPECT_STREQ("third", s.cdata[0].id);
    EXPECT_EQ(&b, session_get_cdata(&s, "second"));
}

TEST(SlotsArgs, NullArguments)
{
    session_t s{};
    EXPECT_EQ(-1, session_init_cdata(nullptr));
    EXPECT_EQ(-1, session_add_cdata(nullptr, nullptr, "x"));
    EXPECT_EQ(-1, session_add_cdata(&s, nullptr, nullptr));
    EXPECT_EQ(nullptr, session_get_cdata(&s, nullptr));
    EXPECT_EQ(-1, session_delete_cdata(&s, nullptr));
}

} // namespace
