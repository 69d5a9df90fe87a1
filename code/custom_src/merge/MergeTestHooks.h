// For the tests alone: a moment of the merge that no progress report marks, at
// which a test ends its process to show what a kill there leaves. No request
// sets it, and the library does not export it.
#pragma once

namespace MergeStores {

// `hook` is called once the merged copy is closed whole (its log folded in),
// right before it is synced and takes the store's name; null (as it starts)
// calls nothing.
void SetBeforeReplaceHook(void (*hook)());

}  // namespace MergeStores
