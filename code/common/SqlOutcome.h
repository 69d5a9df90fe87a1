// The library's own words for what a call into SQLite came to, so that the
// code outside this layer needs none of SQLite's numbers: a step gives a row,
// the end of the rows or a failure; a prepare, bind, open, exec, commit or
// close succeeded or not; a failure may be one of the few kinds a caller tells
// apart. The wrappers' members still return SQLite's own code (Code() keeps
// it, for a failure line that prints the number); outside code/common it is
// only handed to SqlOk, KindOfFailure or a log line, never compared.
//
// A walk over rows goes through ForEachRow (RestoreCommon.h), whose comment
// shows how one is written now; one step of a statement reads:
//
//     switch (lookup.Next()) {
//     case StepOutcome::kRow: found = lookup.ColumnInt64(0); break;
//     case StepOutcome::kEnd: break;
//     case StepOutcome::kFailed: return LogQueryFailed(kName, db);
//     }
#pragma once

#include <cstdint>

// What one step of a statement came to. kFailed is anything but a row or the
// end, a stop breaking off the statement (an interrupt) as well: a walk cut
// short never passes for a whole one. The statement's Code() then holds
// SQLite's code and GetErrorMessage() the connection's text of it.
enum class StepOutcome : uint8_t { kRow, kEnd, kFailed };

// What a visitor of ForEachRow may answer besides a result code: kEnough ends
// the walk there as a whole one (the visitor has found what it looked for).
enum class RowWalk : uint8_t { kContinue, kEnough };

// Whether SQLite keeps a copy of a bound text or blob (kCopied, what the
// binders do unless told otherwise) or reads the caller's bytes where they lie
// whenever the statement runs (kBorrowed: no copy of a large value; the bytes
// must stay there, as they are meant, until that parameter is bound anew or
// the statement ends: a reset keeps the bindings).
enum class BoundBytes : uint8_t { kCopied, kBorrowed };

// Whether a code a wrapper member returned (prepare, bind, open, exec, begin,
// commit, rollback, close, finalize) means success.
constexpr bool SqlOk(int32_t code) { return code == 0; }

// The failures some callers handle apart from the rest: a constraint refusing
// a row (a repeat of a unique key), an interrupt (a stop breaking a statement
// off), a store or disk that is full; kNone for success, a row or the end of
// the rows. Extended codes count by their kind.
enum class SqlFailure : uint8_t { kNone, kOther, kConstraint, kInterrupted, kDiskFull };
SqlFailure KindOfFailure(int32_t code);
// SQLite's English text of the kind's code, which is the connection's message
// for such a failure that brings no text of its own (a full store: "database
// or disk is full"); empty for kNone.
const char* SqlFailureText(SqlFailure kind);
