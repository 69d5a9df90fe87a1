// The one rule by which a group's member-change rows become its change list:
// a run of changes of one type that fall within a second of the run's first
// change is one change (the app writes a single add or remove of several
// people as several rows). Both the iOS store reader and the legacy
// iOS-to-Android converter fold their rows through it.
#pragma once

#include <vector>

#include "custom_src/whatsapp/WhatsappDataManager.h"

// Adds `change` to `changes` and returns the reference date for the next row
// of the same group (start each group with -1 and feed its rows in date
// order). When the reference date is not negative, the change lies at most 1.0
// second after it and the last entry has the same change type, the change is
// merged into that entry (its member JIDs appended, its phash taking the
// change's) and the reference date is returned unchanged; otherwise a copy is
// appended and the change's date returned.
double MergeGroupMemberChange(double referenceDate, const WhatsappDataStorage::GroupMemberChange& change,
                              std::vector<WhatsappDataStorage::GroupMemberChange>& changes);
