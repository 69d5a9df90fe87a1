#include "custom_src/whatsapp/ios/GroupMemberChanges.h"

double MergeGroupMemberChange(double referenceDate, const WhatsappDataStorage::GroupMemberChange& change,
                              std::vector<WhatsappDataStorage::GroupMemberChange>& changes) {
    // A date that is not a number compares false everywhere and so starts an
    // entry of its own.
    if (referenceDate >= 0 && change.changeDate - referenceDate <= 1.0 && !changes.empty() &&
        changes.back().changeType == change.changeType) {
        auto& last = changes.back();
        last.memberJids.insert(last.memberJids.end(), change.memberJids.begin(), change.memberJids.end());
        last.phashBeforeChange = change.phashBeforeChange;
        return referenceDate;
    }
    changes.push_back(change);
    return change.changeDate;
}
