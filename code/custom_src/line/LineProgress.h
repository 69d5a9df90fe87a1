// Progress of a long LINE step over one range of the request's percentages:
// one kind-1 message each time the current value passes a whole percent, and
// one at the end of the range. A message for every row (a million of them for
// a large history) would cost the host more than the conversion itself.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/ProgressReport.h"

class LineProgressRange {
public:
    LineProgressRange(ProgressHandle progress, double from, double to, int64_t total)
        : progress_(progress), from_(from), to_(to), total_(total) {}

    // `done` of the total are done.
    void Step(int64_t done) {
        if (total_ <= 0) return;
        const double current = from_ + (to_ - from_) * static_cast<double>(done) / static_cast<double>(total_);
        const double whole = std::floor(current);
        if (whole <= sent_ && done < total_) return;
        sent_ = done < total_ ? whole : to_ + 1;
        ProgressReport::Update(progress_, 100, current);
    }

private:
    ProgressHandle progress_;
    double from_, to_;
    int64_t total_;
    double sent_ = -1;
};
