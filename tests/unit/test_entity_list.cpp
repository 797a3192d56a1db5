// Tests of the entity list: growth, removal into holes, fatal mismatches and stable compaction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ent_lists.h"
#include "ent_main.h"

namespace {

// Each test pairs a Pool, which owns the entities, with a TestList, drives them through append,
// remove and entityListCleanNulls, and then compares the list's length, capacity and slots with
// the index stored in each entity. That index ties the calls together: append writes it, removal
// checks it against the slot, and compaction renews it for entities that move. Removal cases that
// must end the process run in a child process. Compaction cases come from a table of slot
// patterns.
const std::string FATAL_LINE = "Fatal Entity Error: Index mismatch!\n";

// Entities owned by the test; the list only ever holds pointers to them.
struct Pool {
    std::vector<Entity> storage;
    // The storage gets its full size here and never grows, so the pointers handed to a list stay
    // valid for the whole test. An index of -1 is no valid slot number.
    explicit Pool(size_t n) : storage(n) {
        for (size_t i = 0; i < n; i++) {
            storage[i] = Entity{};
            storage[i].type = ENTITY_CLUSTER;
            storage[i].index = -1;
        }
    }
    Entity* operator[](size_t i) { return &storage[i]; }
};

// A fresh list whose slot array goes back to the heap with the test (the world's lists never do).
struct TestList {
    EntityList list;
    TestList() { entityListInit(&list); }
    // Only the slot array is freed here; the entities it points to belong to the Pool.
    ~TestList() { std::free(list.slots); }
    // A copy would share the slots pointer, and both destructors would free it.
    TestList(const TestList&) = delete;
    TestList& operator=(const TestList&) = delete;
};

TEST(EntityList, FreshListIsEmptyWith256Slots) {
    TestList owner;
    EntityList& list = owner.list;
    EXPECT_EQ(list.length, 0);
    EXPECT_EQ(list.allocated, 256);
    EXPECT_NE(list.slots, nullptr);
}

TEST(EntityList, The257thAppendDoublesToAndKeepsEverySlot) {
    Pool pool(257);
    TestList owner;
    EntityList& list = owner.list;
    for (int i = 0; i < 256; i++)
        entityListAppend(&list, pool[i]);
    // Filling the last slot does not grow the array; only the append that finds no room does.
    EXPECT_EQ(list.allocated, 256);

    entityListAppend(&list, pool[256]);
    EXPECT_EQ(list.allocated, 512);
    EXPECT_EQ(list.length, 257);
    EXPECT_EQ(pool[256]->index, 256);
    // Growth may move the array, so every older pointer and index is checked again, not just the
    // new one.
    for (int i = 0; i < 257; i++) {
        ASSERT_EQ(list.slots[i], pool[i]) << "slot " << i;
        ASSERT_EQ(pool[i]->index, i) << "slot " << i;
    }
}

// 65537 is one more than 256 * 2^8 = 65536, so the last append forces the ninth doubling, to
// 131072. It also takes an index past the range of 16 bits.
TEST(EntityList, GrowsByDoublingTo131072For65537Entities) {
    Pool pool(65537);
    TestList owner;
    EntityList& list = owner.list;
    for (int i = 0; i < 65537; i++)
        entityListAppend(&list, pool[i]);
    EXPECT_EQ(list.length, 65537);
    EXPECT_EQ(list.allocated, 131072);
    EXPECT_EQ(list.slots[65536], pool[65536]);
    EXPECT_EQ(list.slots[0], pool[0]);
}

TEST(EntityList, RemovalLeavesAHoleThatStillCountsInLength) {
    Pool pool(3);
    TestList owner;
    EntityList& list = owner.list;
    for (int i = 0; i < 3; i++)
        entityListAppend(&list, pool[i]);

    entityListRemove(&list, pool[1]);
    EXPECT_EQ(list.length, 3);
    EXPECT_EQ(list.slots[0], pool[0]);
    EXPECT_EQ(list.slots[1], nullptr);
    EXPECT_EQ(list.slots[2], pool[2]);
    // The removed entity keeps its old slot number; the others are untouched.
    EXPECT_EQ(pool[1]->index, 1);
    EXPECT_EQ(pool[0]->index, 0);
    EXPECT_EQ(pool[2]->index, 2);

    int walked = 0;
    int holes = 0;
    // Any walk up to length has to expect null slots, since removal does not shorten the list.
    for (int i = 0; i < list.length; i++) {
        walked++;
        holes += list.slots[i] == nullptr;
    }
    EXPECT_EQ(walked, 3);
    EXPECT_EQ(holes, 1);
}

// Every way in which an entity and the list can disagree ends the process with the one line.
struct MismatchCase {
    const char* name;
    // Receives a list holding pool[0] to pool[2] in slots 0 to 2, with pool[3] left out. Returning
    // normally counts as a failure, because the child process then exits with status 0.
    std::function<void(EntityList*, Pool&)> act;
};

TEST(EntityListDeathTest, MismatchedRemovalIsFatalWithStatusOne) {
    const MismatchCase cases[] = {
        {"same entity removed twice",
         [](EntityList* list, Pool& pool) {
             entityListRemove(list, pool[1]);
             // The first call emptied slot 1 but left the index at 1, so this one finds null where
             // the entity should be.
             entityListRemove(list, pool[1]);
         }},
        {"index equal to length",
         [](EntityList* list, Pool& pool) {
             // Length is 3, and slot 3 lies inside the 256 allocated ones, so a check against the
             // capacity alone would let this through.
             pool[1]->index = list->length;
             entityListRemove(list, pool[1]);
         }},
        {"index far above length",
         [](EntityList* list, Pool& pool) {
             pool[1]->index = 200; // below allocated, above length
             entityListRemove(list, pool[1]);
         }},
        {"negative index",
         [](EntityList* list, Pool& pool) {
             pool[1]->index = -1;
             entityListRemove(list, pool[1]);
         }},
        {"slot holds another entity",
         [](EntityList* list, Pool& pool) {
             // Index 2 is in range, but slot 2 holds pool[2]; only comparing the pointer reveals
             // the mismatch.
             pool[1]->index = 2;
             entityListRemove(list, pool[1]);
         }},
        {"entity never appended",
         [](EntityList* list, Pool& pool) {
             pool[3]->index = 0;
             entityListRemove(list, pool[3]);
         }},
    };
    for (const MismatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in its own child process, so the exit does not stop the test run. The
        // explicit string matcher demands that the whole of stderr equals the line; a plain string
        // would be taken as a regular expression that may match just a part.
        EXPECT_EXIT(
            {
                Pool pool(4);
                TestList owner;
                EntityList& list = owner.list;
                for (int i = 0; i < 3; i++)
                    entityListAppend(&list, pool[i]);
                c.act(&list, pool);
                std::exit(0); // not reached when the removal is fatal
            },
            testing::ExitedWithCode(1), testing::Matcher<const std::string&>(FATAL_LINE));
    }
}

// Compaction cases written as slot patterns: a letter is an entity, '_' a hole. Entities with no
// hole before them must not be written at all; to see that, each starts with a sentinel index
// that only a write could change.
struct CompactCase {
    const char* name;
    const char* before;
    const char* after;
    // Letters whose index must still be the sentinel afterwards; every other letter must carry its
    // new slot number.
    const char* unwritten;
};

void PrintTo(const CompactCase& c, std::ostream* os) {
    *os << c.name;
}

// Must differ from every slot number a pattern can produce, or a write could go unnoticed.
constexpr int32_t SENTINEL_INDEX = 9000;

class EntityListCompaction : public testing::TestWithParam<CompactCase> {};

// For "A__B_CD", A stays in slot 0 with its sentinel, while B moves from slot 3 to 1, C from 5 to
// 2 and D from 6 to 3.
TEST_P(EntityListCompaction, SqueezesHolesKeepingOrderAndWritesOnlyMovedEntities) {
    const CompactCase& c = GetParam();
    Pool pool(26);
    auto byLetter = [&](char letter) { return pool[static_cast<size_t>(letter - 'A')]; };

    TestList owner;
    EntityList& list = owner.list;
    const std::string before = c.before;
    for (char ch : before) {
        if (ch == '_') {
            // A hole is made by appending a spare entity and removing it at once. The spare is the
            // one for 'Z', so no pattern may use that letter.
            entityListAppend(&list, pool[25]);
            entityListRemove(&list, pool[25]);
            pool[25]->index = -1;
        } else {
            entityListAppend(&list, byLetter(ch));
        }
    }
    // This has to wait until the list is built, because each append writes the entity's index.
    for (char ch : before) {
        if (ch != '_')
            byLetter(ch)->index = SENTINEL_INDEX;
    }

    entityListCleanNulls(&list);

    const std::string after = c.after;
    const std::string unwritten = c.unwritten;
    // Fatal on failure, since the loop below reads as many slots as the expected pattern has
    // letters.
    ASSERT_EQ(list.length, static_cast<int32_t>(after.size()));
    for (size_t i = 0; i < after.size(); i++) {
        Entity* expected = byLetter(after[i]);
        EXPECT_EQ(list.slots[i], expected) << "slot " << i;
        if (unwritten.find(after[i]) != std::string::npos)
            EXPECT_EQ(expected->index, SENTINEL_INDEX) << after[i] << " was written";
        else
            EXPECT_EQ(expected->index, static_cast<int32_t>(i)) << after[i] << " index";
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, EntityListCompaction,
                         testing::Values(CompactCase{"HolesBetween", "A_B_C", "ABC", "A"},
                                         CompactCase{"HolesAtTheEnd", "AB__", "AB", "AB"},
                                         CompactCase{"OnlyHoles", "___", "", ""},
                                         CompactCase{"NoHoles", "ABC", "ABC", "ABC"},
                                         CompactCase{"HolesAtTheStart", "__AB", "AB", ""},
                                         CompactCase{"Mixed", "A__B_CD", "ABCD", "A"},
                                         CompactCase{"EmptyList", "", "", ""}),
                         [](const testing::TestParamInfo<CompactCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(EntityList, CompactedListKeepsAcceptingAppendsAndRemovals) {
    Pool pool(5);
    TestList owner;
    EntityList& list = owner.list;
    for (int i = 0; i < 4; i++)
        entityListAppend(&list, pool[i]);
    entityListRemove(&list, pool[0]);
    entityListRemove(&list, pool[2]);
    entityListCleanNulls(&list);
    ASSERT_EQ(list.length, 2);

    // The new slot numbers are the ones removal checks against.
    entityListAppend(&list, pool[4]);
    EXPECT_EQ(pool[4]->index, 2);
    // Compaction moved pool[3] from slot 3 to slot 1. With its old index of 3, equal to the
    // current length, this removal would be fatal.
    entityListRemove(&list, pool[3]);
    EXPECT_EQ(list.slots[1], nullptr);
    EXPECT_EQ(list.slots[0], pool[1]);
    EXPECT_EQ(list.slots[2], pool[4]);
}

} // namespace
