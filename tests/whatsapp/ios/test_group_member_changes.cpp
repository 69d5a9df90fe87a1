// The folding of a group's member-change rows into its change list.
#include <gtest/gtest.h>

#include <vector>

#include "custom_src/whatsapp/ios/GroupMemberChanges.h"

using WhatsappDataStorage::GroupMemberChange;

namespace {

GroupMemberChange Change(double date, int type, const std::string& jid, const std::string& phash) {
    GroupMemberChange change;
    change.changeDate = date;
    change.changeType = type;
    change.memberJids = {jid};
    change.phashBeforeChange = phash;
    return change;
}

}  // namespace

TEST(GroupMemberChanges, RunsOfOneTypeWithinASecondFoldIntoTheirFirstChange) {
    std::vector<GroupMemberChange> changes;
    double reference = -1;
    const std::vector<GroupMemberChange> rows = {
        Change(100.0, 1, "a@s.whatsapp.net", "p1"),
        Change(100.5, 1, "b@s.whatsapp.net", "p2"),  // merged: same type, 0.5 s after the run's first
        Change(101.0, 1, "c@s.whatsapp.net", "p3"),  // merged: exactly 1.0 s after it
        Change(101.2, 1, "d@s.whatsapp.net", "p4"),  // 1.2 s after the run's first: a new run
        Change(101.3, 2, "e@s.whatsapp.net", "p5"),  // another type: a new run
        Change(101.4, 1, "f@s.whatsapp.net", "p6"),  // back to type 1, but the last entry is type 2
    };
    for (const auto& row : rows) reference = MergeGroupMemberChange(reference, row, changes);

    ASSERT_EQ(changes.size(), 4u);
    EXPECT_DOUBLE_EQ(changes[0].changeDate, 100.0);
    EXPECT_EQ(changes[0].memberJids,
              (std::vector<std::string>{"a@s.whatsapp.net", "b@s.whatsapp.net", "c@s.whatsapp.net"}));
    EXPECT_EQ(changes[0].phashBeforeChange, "p3");
    EXPECT_DOUBLE_EQ(changes[1].changeDate, 101.2);
    EXPECT_EQ(changes[1].memberJids, (std::vector<std::string>{"d@s.whatsapp.net"}));
    EXPECT_EQ(changes[2].changeType, 2);
    EXPECT_EQ(changes[3].memberJids, (std::vector<std::string>{"f@s.whatsapp.net"}));
    EXPECT_DOUBLE_EQ(reference, 101.4);
}

TEST(GroupMemberChanges, ANegativeReferenceOrAnEmptyListNeverMerges) {
    std::vector<GroupMemberChange> changes;
    // A reference date that is not negative with nothing to merge into appends.
    EXPECT_DOUBLE_EQ(MergeGroupMemberChange(5.0, Change(5.2, 1, "a", "p"), changes), 5.2);
    ASSERT_EQ(changes.size(), 1u);
    // -1 starts a new group even when the list's last entry would match.
    EXPECT_DOUBLE_EQ(MergeGroupMemberChange(-1, Change(5.3, 1, "b", "q"), changes), 5.3);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].memberJids, (std::vector<std::string>{"a"}));
}
