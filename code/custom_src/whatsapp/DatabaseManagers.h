// The interfaces through which the restore drivers run a platform's store
// manager: Parser reads everything but messages, ParserProtected the next batch
// of messages; Convert writes everything but messages, ConvertProtected the
// batch just read. Each returns a result code (0 success).
#pragma once

#include <cstdint>

class AnDatabaseManager {
public:
    virtual ~AnDatabaseManager() = default;
    virtual uint32_t Parser() = 0;
    virtual uint32_t Convert() = 0;
    virtual uint32_t ParserProtected() = 0;
    virtual uint32_t ConvertProtected() = 0;

    // True when the source msgstore.db has the "message" table of the newer schema.
    bool has_message_table = true;
};

class IosDatabaseManager {
public:
    virtual ~IosDatabaseManager() = default;
    virtual uint32_t Parser() = 0;
    virtual uint32_t Convert() = 0;
    virtual uint32_t ParserProtected() = 0;
    virtual uint32_t ConvertProtected() = 0;
};
