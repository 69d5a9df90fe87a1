// What reading a request text a part at a time costs against reading it whole,
// and how soon a stop ends it, run by hand (not a test):
//     build/bench_json_parse [messages] [repeat]
// It builds a WhatsApp iOS-to-iOS request text (chats of messages with two
// media paths each) and a LINE JSON-selected request text (accounts of chats of
// messages with a media and a thumbnail path) of `messages` messages (300,000 by
// default: about 60 MB and 54 MB), reads each `repeat` times (7 by default) with
// ParseJsonString and ParseJsonStringStoppable in turn, checks that both give
// the same value, and asks a stop from a second thread halfway through the
// whole parse's time.
#include <json/json.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/JsonHelpers.h"
#include "common/ResultCodes.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::string Hex(size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string id(40, '0');
    for (size_t i = 0; i < 40; ++i) id[i] = digits[(n * 2654435761u + i * 40503u) % 16];
    return id;
}

std::string StoredPath(const char* backup, size_t n) {
    const std::string id = Hex(n);
    return std::string("/srv/phones/") + backup + "/" + id.substr(0, 2) + "/" + id;
}

std::string WhatsAppText(size_t messages) {
    const size_t perChat = 150;
    std::string text = "{\"whatsapp_chatsessions\": [\n";
    for (size_t done = 0, chat = 0; done < messages; ++chat) {
        text += chat ? ",\n" : "";
        text += "{\"contact_id\": \"49151" + std::to_string(10000000 + chat) +
                "@s.whatsapp.net\", \"is_group\": \"0\", \"media_backup\": \"\", \"media_thumb_backup\": \"\", "
                "\"messages\": [";
        for (size_t m = 0; m < perChat && done < messages; ++m, ++done) {
            text += m ? ",\n  " : "\n  ";
            text += "{\"ZMEDIAITEM\": " + std::to_string(done + 1) + ", \"media_backup\": \"" +
                    StoredPath("ios-source", 2 * done) + "\", \"media_thumb_backup\": \"" +
                    StoredPath("ios-source", 2 * done + 1) + "\"}";
        }
        text += "]}";
    }
    return text + "\n]}";
}

std::string LineText(size_t messages) {
    const size_t perChat = 150;
    const size_t perAccount = (messages + 1) / 2;
    std::string text = "{\"line_accounts\": [\n";
    size_t done = 0;
    for (size_t account = 0; done < messages; ++account) {
        text += account ? ",\n" : "";
        text += "{\"account_id\": \"P_u0123456789abcdef0123456789abcde" + std::to_string(account) +
                "\", \"line_chat_sessions\": [";
        for (size_t chat = 0, inAccount = 0; inAccount < perAccount && done < messages; ++chat) {
            text += chat ? ",\n" : "\n";
            text += "{\"messages\": [";
            for (size_t m = 0; m < perChat && inAccount < perAccount && done < messages; ++m, ++inAccount, ++done) {
                text += m ? ",\n  " : "\n  ";
                text += "{\"backup_media\": \"" + StoredPath("line-ios-source", 2 * done) + "\", \"backup_thumb\": \"" +
                        StoredPath("line-ios-source", 2 * done + 1) + "\"}";
            }
            text += "]}";
        }
        text += "]}";
    }
    return text + "\n]}";
}

void Measure(const char* name, const std::string& text, int repeat) {
    std::vector<double> whole, parts;
    Json::Value a, b;
    // Taking turns, each way first in every other round.
    for (int r = 0; r < repeat; ++r) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool inParts = (turn == 0) == (r % 2 == 1);
            Json::Value value;
            const Clock::time_point start = Clock::now();
            const uint32_t code = inParts ? ParseJsonStringStoppable(text, &value, [](size_t) { return false; })
                                          : ParseJsonString(text, &value);
            if (code != ResultCode::kSuccess) std::exit(1);
            (inParts ? parts : whole).push_back(Seconds(start));
            if (r == 0) (inParts ? b : a) = std::move(value);
            // Each parse starts from a heap without the last tree's free chunks,
            // which the next large allocation would otherwise sort out on its time.
            value = Json::Value();
            malloc_trim(0);
        }
    }
    const bool same = a == b;
    a = Json::Value();
    b = Json::Value();
    malloc_trim(0);
    std::sort(whole.begin(), whole.end());
    std::sort(parts.begin(), parts.end());

    // A stop asked from a second thread halfway through the whole parse's time:
    // how long the reading goes on after it.
    std::atomic<bool> stop{false};
    Clock::time_point asked;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(whole.front() / 2));
        asked = Clock::now();
        stop = true;
    });
    Json::Value value;
    const uint32_t code = ParseJsonStringStoppable(text, &value, [&](size_t) { return stop.load(); });
    const double after = Seconds(asked);
    stopper.join();

    std::printf("%-10s %6.1f MB  whole %.3f s (best of %d, median %.3f)  in parts %.3f s (median %.3f)  "
                "same value: %s  stop: %u after %.3f s\n",
                name, text.size() / 1e6, whole.front(), repeat, whole[whole.size() / 2], parts.front(),
                parts[parts.size() / 2], same ? "yes" : "NO", code, after);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t messages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300000;
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 7;
    Measure("WhatsApp", WhatsAppText(messages), repeat);
    Measure("LINE", LineText(messages), repeat);
    return 0;
}
