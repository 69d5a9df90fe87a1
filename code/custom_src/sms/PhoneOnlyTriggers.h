// A phone's own stores carry triggers whose bodies call SQL functions that only
// the phone's messaging service registers. On this side such a trigger makes
// every write to its table fail at prepare time ("no such function"). The library
// registers no functions of its own; instead these triggers are taken out of the
// working copy while it is written and put back, text and order unchanged, before
// the writes are committed. Triggers that do run here stay in place and fire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/SQLite3Wrapper.h"

class PhoneOnlyTriggers {
public:
    struct Trigger {
        std::string name;
        std::string table;
        std::string sql;
    };

    // Must run inside the caller's open transaction. Finds every trigger that
    // cannot be compiled on this connection and drops it. 0, or 1307 when the
    // schema cannot be read or probed.
    uint32_t TakeOut(SQLite3Wrapper& db);

    // Inside the same transaction: restores every trigger the store had, in its
    // original order and with its original text. Nothing to do when none was taken
    // out. 0, or 1301 when a trigger cannot be created again.
    uint32_t PutBack(SQLite3Wrapper& db);

    const std::vector<Trigger>& taken_out() const { return taken_out_; }

private:
    std::vector<Trigger> all_;  // in schema order
    std::vector<Trigger> taken_out_;
};
