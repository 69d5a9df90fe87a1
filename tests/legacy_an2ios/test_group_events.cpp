// The group-event type of every kind of the legacy converter, which it takes
// from the table the class-based conversion writes by: the values are those
// of the converter's own kinds, whatever number the other gives an event.
#include <gtest/gtest.h>

#include "custom_src/whatsapp/paths/AnToIosContext.h"

namespace {

int32_t EventOf(int32_t kind, const std::string& chat = "g@g.us", const std::string& caption = "",
                const std::string& name = "", const std::string& url = "", const std::string& participants = "") {
    AnMessageRecord record;
    record.kind = kind;
    record.chatJid = chat;
    record.mediaCaption = caption;
    record.mediaName = name;
    record.mediaUrl = url;
    record.participantJid = participants;
    return record.GroupEventType();
}

}  // namespace

TEST(LegacyAn2iosGroupEvents, EveryKindHasItsValue) {
    const std::pair<int32_t, int32_t> byKind[] = {
        {0, 0},   {1, 0},   {2, 2},   {3, 8},   {4, 2},   {5, 7},   {6, 12},  {7, 10},  {8, 4},   {9, 2},
        {10, 7},  {11, 3},  {12, 1},  {13, 0},  {14, 9},  {15, 1},  {16, 4},  {17, 0},  {18, 26}, {19, 25},
        {20, 30}, {21, 17}, {22, 15}, {23, 0},  {24, 11}, {25, 18}, {26, 19}, {27, 20}, {28, 21}, {29, 26},
        {30, 38}, {31, 32}, {32, 3},  {33, 0},  {34, 0},  {36, 0},  {-1, 0},
    };
    for (const auto& [kind, value] : byKind) EXPECT_EQ(EventOf(kind), value) << "kind " << kind;
    // A text with a link preview; the add and remove events of several people;
    // the two sides of a number change.
    EXPECT_EQ(EventOf(0, "a@s.whatsapp.net", "", "", "https://x"), 2);
    EXPECT_EQ(EventOf(0, "a@s.whatsapp.net", "Title"), 2);
    EXPECT_EQ(EventOf(9, "g@g.us", "", "", "", "a@s;b@s"), 50);
    EXPECT_EQ(EventOf(13, "a@s", "a@s", "b@s"), 5);
    EXPECT_EQ(EventOf(13, "b@s", "a@s", "b@s"), 6);
}
