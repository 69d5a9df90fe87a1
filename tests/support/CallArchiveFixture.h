// Keyed archives of WhatsApp call histories (calls.log of an iOS backup) for
// tests, written with the binary property-list writer: every object in
// "$objects", referred to by UID; object 1 is the list of call records.
#pragma once

#include <boost/any.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "plist/Plist.h"

namespace testsupport {

// A keyed archive under construction: objects by UID, object 1 the call list.
class CallArchive {
public:
    CallArchive() {
        objects_.push_back(std::string("$null"));
        objects_.push_back(Plist::Dictionary());  // the root, filled by Write
    }

    struct Call {
        std::vector<std::pair<std::string, int64_t>> participants;  // JID, outcome
        bool incoming = false;
        double duration = 0;
        bool withDate = true;
        double time = 0;
        int64_t medium = 0;
        int64_t outcome = 0;
        int64_t txBytes = 0;
    };

    void Add(const Call& call) {
        Plist::Array members;
        for (const auto& participant : call.participants) {
            const uint64_t jid = Put(participant.first);
            Plist::Dictionary member;
            member["jid"] = jid;
            member["outcome"] = participant.second;
            members.push_back(Put(member));
        }
        Plist::Dictionary list;
        list["NS.objects"] = members;
        Plist::Dictionary record;
        record["participants"] = Put(list);
        record["incoming"] = call.incoming;
        record["duration"] = call.duration;
        record["medium"] = call.medium;
        record["outcome"] = call.outcome;
        record["txBytes"] = call.txBytes;
        if (call.withDate) {
            Plist::Dictionary date;
            date["NS.time"] = call.time;
            record["date"] = Put(date);
        }
        calls_.push_back(Put(record));
    }

    void Write(const fs::path& path) {
        Plist::Dictionary root;
        root["NS.objects"] = calls_;
        objects_[1] = root;
        Plist::Dictionary top;
        top["$archiver"] = std::string("NSKeyedArchiver");
        top["$objects"] = objects_;
        top["$version"] = int64_t{100000};
        fs::create_directories(path.parent_path());
        Plist::writePlistBinary(path, boost::any(top));
    }

private:
    uint64_t Put(const boost::any& value) {
        objects_.push_back(value);
        return objects_.size() - 1;
    }
    Plist::Array objects_;
    Plist::Array calls_;
};

}  // namespace testsupport
