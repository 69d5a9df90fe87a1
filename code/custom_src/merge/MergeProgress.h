// The progress of a merge's long phases as their work is done: a phase is
// given its span of the whole (from .. to, in percent) and the units of work
// it expects (rows read or written, weighted by what each costs), and reports
// as the units pass, so the host's bar moves with the time spent rather than
// standing while a hundred thousand rows go in. Work beyond the units expected
// stays at the span's end; Finish() reaches it when the phase did less.
#pragma once

#include <algorithm>

#include "common/ProgressReport.h"

class MergeProgress {
public:
    explicit MergeProgress(ProgressHandle handle = nullptr) : handle_(handle) {}

    void SetHandle(ProgressHandle handle) { handle_ = handle; }

    // Starts a phase: `units` of work between `from` and `to`.
    void Begin(double from, double to, double units) {
        from_ = from;
        to_ = std::max(from, to);
        units_ = units > 0 ? units : 0;
        done_ = 0;
        reported_ = from;
        Report(from);
    }

    // `units` more of the phase's work done. Cheap enough for every row: the
    // host is told at most once per tenth of a percent.
    void Advance(double units) {
        done_ += units;
        const double value = Value();
        if (value - reported_ >= 0.1) Report(value);
    }

    // The phase's work done so far counted as `units` (never backwards).
    void AdvanceTo(double units) {
        if (units > done_) Advance(units - done_);
    }

    void Finish() {
        done_ = units_;
        Report(to_);
    }

    double Value() const {
        if (units_ <= 0) return to_;
        return from_ + (to_ - from_) * std::min(1.0, done_ / units_);
    }

    // A fixed point between phases.
    void At(double value) { Report(value); }

private:
    void Report(double value) {
        reported_ = value;
        ProgressReport::Update(handle_, 100, value);
    }

    ProgressHandle handle_ = nullptr;
    double from_ = 0;
    double to_ = 0;
    double units_ = 0;
    double done_ = 0;
    double reported_ = 0;
};
