// The interfaces through which the restore drivers run a platform's store
// manager: Parser reads everything but messages, ParserProtected the next batch
// of messages; Convert writes everything but messages, ConvertProtected the
// batch just read. Each returns a result code (0 success).
#pragma once

#include <cstdint>

// The stretch of a request's progress (of 100) that a manager's one-time steps
// report within: the driver gives each the share of the time they take.
struct ProgressSpan {
    double from;
    double to;
    double At(double share) const { return from + (to - from) * share; }
};

class AnDatabaseManager {
public:
    virtual ~AnDatabaseManager() = default;
    virtual uint32_t Parser() = 0;
    virtual uint32_t Convert() = 0;
    virtual uint32_t ParserProtected() = 0;
    virtual uint32_t ConvertProtected() = 0;

    // True when the source msgstore.db has the "message" table of the newer schema.
    bool has_message_table = true;
    // Where Parser's steps (chats, groups, labels) report.
    ProgressSpan parser_progress{30, 35};
};

class IosDatabaseManager {
public:
    virtual ~IosDatabaseManager() = default;
    virtual uint32_t Parser() = 0;
    virtual uint32_t Convert() = 0;
    virtual uint32_t ParserProtected() = 0;
    virtual uint32_t ConvertProtected() = 0;

    // Where Parser's steps (chats, groups, summaries, labels) report; a batch
    // read reports its end.
    ProgressSpan parser_progress{30, 35};
    // Where Convert's steps (chats, groups, metadata, labels, the media list) report.
    ProgressSpan convert_progress{65, 70};
};
