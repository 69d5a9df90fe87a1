/*
 * Decides from an iOS message's type and group event which Android columns it gets, and answers
 * false when no row should come of it. MapMessageKind is the entry: IsOrdinary sends a message
 * either to MapSystemEvent or to the switch that fills texts itself and leaves the rest to
 * BuildMediaFields. They all overwrite a row the caller has begun, so its chat, sender, text and
 * timestamp must be in place first. A false answer can leave that row half changed, so it must
 * then be dropped.
 */
#include "custom_src/legacy_ios2an/MessageKinds.h"

#include "common/ByteUtils.h"
#include "common/Constants.h"
#include "common/StringUtils.h"
#include "custom_src/legacy_ios2an/MediaPaths.h"
#include "custom_src/legacy_ios2an/MessageMetadata.h"
#include "custom_src/legacy_ios2an/RowHelpers.h"
#include "custom_src/whatsapp/android/AnTextRules.h"

namespace LegacyIos2An {

namespace {

// The suffix counts wherever it stands in the text, not only at its end.
bool HasGroupSuffix(const std::string& jid) { return jid.find(kGroupJidSuffix) != std::string::npos; }

// Event 0 is ordinary whatever the type. Event 2 is ordinary only for the listed content types:
// event 2 with type 1 goes on as media, while event 2 with type 10 goes to MapSystemEvent and gets
// code 19.
bool IsOrdinary(int64_t groupEvent, int64_t type) {
    if (groupEvent == 0) return true;
    if (groupEvent != 2) return false;
    switch (type) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 11: case 12: case 14: case 15: case 26:
        return true;
    default:
        return false;
    }
}

// The type "10" set here is also what WriteMessage looks for when it adds the missed-call log row.
// `video` is 1 for a video call and 0 for a voice call.
void MissedCall(SQLite3Row& row, int64_t video) {
    row.PutText("media_wa_type", "10");
    row.PutInt64("media_size", 0);
    row.PutInt64("video_call", video);
}

// A template that is too short gives an empty list here, and the event is still mapped.
void JidListBlob(TemplateSource& templates, SQLite3Row& row, const std::vector<std::string>& jids) {
    row.PutBlob("thumb_image", BuildTextListBlob(templates, jids));
}

// The call-event rows of events 25, 26 and 30.
void CallEvent(SQLite3Row& row, int64_t size) {
    row.PutInt64("media_size", size);
    // The text moves from "data" to "media_name". An empty text leaves both columns as the caller
    // set them.
    const std::string data = row.GetText("data");
    if (!data.empty()) {
        row.PutText("media_name", data);
        row.PutText("data", std::string());
    }
}

// In a system row "media_size" carries the code of the event, not a byte count. Missed calls are
// the exception: MissedCall sets the size to 0 and tells them apart by the type. An event or a
// type with no Android counterpart here answers false, and the message is dropped.
bool MapSystemEvent(const SQLite3Row& ios, TemplateSource& templates, const std::string& subject,
                    const GroupMemberJids& members, int32_t chatKey, SQLite3Row& row) {
    // These are defaults for all events; the cases below may still replace the type.
    row.PutText("media_wa_type", "0");
    row.PutInt64("key_from_me", 1);
    const int64_t ge = ios.GetInt64("group_event");
    const int64_t t = ios.GetInt64("type");
    const int32_t memberKey = static_cast<int32_t>(ios.GetInt64("group_member"));
    // The member is looked up under the chat's own key and is empty when unknown, which several
    // cases below test before using it. Event 15 looks under the message's "chatsession" instead.
    const std::string member = FindGroupMemberJid(chatKey, memberKey, members);
    switch (ge) {
    case 1:
        if (t == 10) {
            MissedCall(row, 0);
        } else {
            row.PutInt64("media_size", 1);
            row.PutText("data", ios.GetText("text"));
        }
        return true;
    case 2:
        if (t == 10) {
            row.PutInt64("media_size", 19);
            row.PutText("remote_resource", std::string());
        } else {
            row.PutInt64("media_size", 4);
        }
        return true;
    case 3:
        row.PutInt64("media_size", 5);
        if (ios.GetInt64("group_member") == 0 && t != 10) {
            row.PutInt64("is_from_me", 1);
            row.PutText("remote_resource", ios.GetText("to_jid"));
        } else if (ios.GetInt64("group_member") != 0) {
            row.PutInt64("is_from_me", 0);
        }
        // Type 10 without a member is the one combination of this event that is dropped, although
        // its code has been set by then.
        return !(ios.GetInt64("group_member") == 0 && t == 10);
    case 4:
        if (t != 10) return false;
        MissedCall(row, 1);
        return true;
    case 5:
        if (t == 10) {
            // Events 5 and 6 share code 28 but fill the two columns the other way round: here the
            // caption takes "from_jid" and the name takes the text, while event 6 puts the text in
            // the caption and "from_jid" in the name.
            row.PutText("media_caption", ios.GetText("from_jid"));
            row.PutText("media_name", ios.GetText("text"));
            row.PutText("data", std::string());
            row.PutText("remote_resource", std::string());
            row.PutInt64("media_size", 28);
            return true;
        }
        if (t == 6) {
            // The member is preferred; "to_jid" stands in when the lookup found none.
            row.PutText("remote_resource", member.empty() ? ios.GetText("to_jid") : member);
            row.PutInt64("media_size", 6);
            return true;
        }
        return false;
    case 6:
        if (t != 10) return false;
        row.PutText("media_caption", ios.GetText("text"));
        row.PutText("media_name", ios.GetText("from_jid"));
        row.PutText("data", std::string());
        row.PutText("remote_resource", std::string());
        row.PutInt64("media_size", 28);
        return true;
    case 7: {
        const std::string chat = row.GetText("key_remote_jid");
        // The same event has a different code by the kind of chat: 14 in a group, with the member
        // in the list blob, and 7 in a broadcast list, with the member in "remote_resource". In a
        // one-to-one chat it is dropped.
        if (HasGroupSuffix(chat)) {
            if (!member.empty()) JidListBlob(templates, row, {member});
            row.PutText("remote_resource", ios.GetText("to_jid"));
            row.PutInt64("media_size", 14);
            return true;
        }
        if (chat.find(kBroadcastJidSuffix) != std::string::npos) {
            row.PutText("remote_resource", member);
            row.PutInt64("media_size", 7);
            return true;
        }
        return false;
    }
    case 8:
        row.PutInt64("media_size", 9);
        row.PutText("data", std::string());
        return true;
    case 9:
        row.PutInt64("media_size", 10);
        row.PutBlob("thumb_image", SerializeJavaString(ios));
        return true;
    case 10:
    case 11:
        JidListBlob(templates, row, {ios.GetText("to_jid")});
        row.PutInt64("media_size", ge == 10 ? 15 : 16);
        return true;
    case 12:
        row.PutInt64("media_size", 11);
        // ConvertIosMessageRow empties "data" for an event of type 6 that names a member, so the
        // text is put back here. If it is still empty, the chat's present subject takes its place.
        if (t == 6) row.PutText("data", ios.GetText("text"));
        if (row.GetText("data").empty()) row.PutText("data", subject);
        return true;
    case 15: {
        const std::string sessionMember =
            FindGroupMemberJid(static_cast<int32_t>(ios.GetInt64("chatsession")), memberKey, members);
        row.PutInt64("media_size", 20);
        if (!sessionMember.empty()) JidListBlob(templates, row, {sessionMember});
        row.PutText("remote_resource", std::string());
        return true;
    }
    case 17:
        row.PutInt64("media_size", 27);
        row.PutText("data", " ");
        return true;
    case 18:
    case 19:
    case 20:
        // Codes follow the event by a fixed step: 18 gives 29, 19 gives 30 and 20 gives 31.
        row.PutInt64("media_size", ge + 11);
        return true;
    case 21:
        if (t == 6) {
            row.PutInt64("media_size", 32);
            return true;
        }
        if (t == 10) {
            MissedCall(row, 0);
            return true;
        }
        return false;
    case 22:
        if (t == 6) {
            row.PutInt64("media_size", 27);
            return true;
        }
        if (t == 10) {
            MissedCall(row, 1);
            return true;
        }
        return false;
    case 25:
    case 26:
    case 30:
        if (t != 10) return false;
        CallEvent(row, ge == 25 ? 47 : ge == 26 ? 46 : 50);
        return true;
    case 50: {
        row.PutInt64("media_size", 12);
        // The code set just above does no harm on this exit, since false drops the whole row.
        if (t != 6) return false;
        const std::string text = ios.GetText("text");
        const size_t semicolon = text.find(';');
        // The text must read as one JID, a semicolon and a comma-separated list. "A;B,C" has its
        // semicolon at 1 and gives "A" as the sender and B and C as the list; "A;" has nothing
        // after it (1 + 1 is not below the size 2) and is refused.
        if (semicolon == std::string::npos || semicolon + 1 >= text.size()) return false;
        row.PutText("remote_resource", text.substr(0, semicolon));
        const std::vector<std::string> added = SplitString(text.substr(semicolon + 1), ",");
        if (added.empty()) return false;
        JidListBlob(templates, row, added);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// Types without a case keep their number, so 1 stays "1" and 5 stays "5". For a contact message
// (4) the media item's duration tells several cards ("14") from a single one ("4"). A link (7)
// becomes a plain text row.
std::string MediaWaTypeForIosType(int32_t type, const SQLite3Row& media) {
    switch (type) {
    case 2: return "3";
    case 3: return "2";
    case 4: return media.GetInt64("duration") != 0 ? "14" : "4";
    case 7: return "0";
    case 8: return "9";
    case 11: return "13";
    case 15: return "20";
    case 26: return "23";
    default: return std::to_string(type);
    }
}

std::string AndroidMimeType(const std::string& mime) { return mime == "image/jpeg" ? std::string() : mime; }

std::vector<std::string> SplitVCards(const std::string& text) { return AnTextRules::SplitVcards(text); }

std::set<std::string> ExtractVCardWaIds(const std::string& vcard) {
    static const std::string kMarker = "waid=";
    std::set<std::string> jids;
    // Each search starts behind the marker just found, so the loop always moves on. In "waid=123:"
    // the digits start at 5 and the colon is at 8, which gives "123" plus the user suffix. A
    // repeated account is kept once, as the result is a set.
    for (size_t at = vcard.find(kMarker); at != std::string::npos; at = vcard.find(kMarker, at)) {
        at += kMarker.size();
        const size_t colon = vcard.find(':', at);
        // With no colon after this marker there can be none after a later one either, so the
        // search ends.
        if (colon == std::string::npos) break;
        if (colon > at) jids.insert(vcard.substr(at, colon - at) + kUserJidSuffix);
    }
    return jids;
}

bool BuildContactCardFields(const SQLite3Row& ios, const SQLite3Row& media, TemplateSource& templates,
                            SQLite3Row& row) {
    row.PutText("media_hash", std::string());
    row.PutText("media_name", StripLabelMarker(media.GetText("vcard_name")));
    // A single card is stored as text in "data"; several cards go as a serialized list in
    // "raw_data".
    if (media.GetInt64("duration") < 1)
        row.PutText("data", media.GetText("vcard_string"));
    else
        row.PutBlob("raw_data", BuildVcardListBlob(templates, media));
    return true;
}

// Fills the columns common to all media first and then lets single types override them, so the
// order of the blocks matters. A message without a media item is refused before the row is
// touched.
bool BuildMediaFields(const SQLite3Row& media, const SQLite3Row& ios, TemplateSource& templates, SQLite3Row& row,
                      bool business) {
    if (ios.GetInt64("media_index") == 0) return false;
    const int64_t type = ios.GetInt64("type");
    row.PutText("media_url", media.GetText("url"));
    row.PutText("media_wa_type", MediaWaTypeForIosType(static_cast<int32_t>(type), media));
    std::string author;
    if (type == 4) {
        BuildContactCardFields(ios, media, templates, row);
    } else {
        // The iOS column "vcard_string" has two uses: the card itself for a contact, and the MIME
        // type for other media.
        row.PutText("media_mime_type", AndroidMimeType(media.GetText("vcard_string")));
        // Locations and links have no file of their own. "media_name" holds a title for them and
        // kMediaPathKey stays unset, which keeps them off the list of files to copy.
        if (type == 5 || type == 7) {
            row.PutText("media_name", type == 7 ? ios.GetText("summary") : media.GetText("vcard_name"));
            row.PutText("media_hash", std::string());
        } else {
            row.PutText("media_hash", media.GetText("vcard_name"));
            // This call also fills `author`, which the caption of type 8 needs further down.
            const std::string path = AndroidMediaRelativePath(media, ios, author, business);
            row.PutText("media_name", path);
            row.PutText(kMediaPathKey, path);
            // The presence of a local path decides whether the file counts as downloaded; without
            // one the blob is built from the "undownload" template.
            if (!media.GetText("local_path").empty())
                row.PutBlob("thumb_image", BuildMediaDataBlob(templates, path, media, ios));
            else
                row.PutBlob("thumb_image", BuildUndownloadedMediaBlob(templates, media));
        }
        row.PutInt64("media_duration", media.GetInt64("duration"));
    }
    row.PutDouble("latitude", media.GetDouble("latitude"));
    row.PutDouble("longitude", media.GetDouble("longitude"));
    row.PutText("media_caption", media.GetText("title"));
    row.PutInt64("media_size", media.GetInt64("file_size"));
    // Replaces the title set above. The message loop later copies this caption into "media_name"
    // for Android type "9", which is what type 8 becomes.
    if (type == 8 && !author.empty()) row.PutText("media_caption", author);
    // The metadata is parsed for mentions only in a group and only when the caption holds an "@".
    if (HasGroupSuffix(row.GetText("key_remote_jid")) && row.GetText("media_caption").find('@') != std::string::npos) {
        const std::string mentioned = ParseMentionedJids(media.GetBlob("media_data"));
        if (!mentioned.empty()) row.PutText("mentioned_jids", mentioned);
    }
    // Origin 1 marks a location as a live one, with its own Android type and with duration and
    // size read differently.
    if (type == 5 && media.GetInt64("origin") == 1) {
        row.PutText("media_wa_type", "16");
        const double until = media.GetDouble("media_date");
        // The duration is the time left from the message to the end of sharing, in seconds: an end
        // 600000 ms after the row's timestamp gives 600. The timestamp must therefore already be
        // in the row.
        if (until > 0) row.PutInt64("media_duration", (AppleTimeToUnixMs(until) - row.GetInt64("timestamp")) / 1000);
        const std::string author_name = media.GetText("author_name");
        // For a live location "author_name" holds a number, which replaces the file size set
        // above.
        if (!author_name.empty()) row.PutInt64("media_size", ParseInt64OrZero(author_name));
        if (HasGroupSuffix(row.GetText("remote_resource"))) row.PutText("remote_resource", std::string());
    }
    if (type == 26) ParseProductMetadata(media, row);
    return true;
}

bool MapMessageKind(const SQLite3Row& ios, const SQLite3Row& media, TemplateSource& templates,
                    const std::string& subject, const GroupMemberJids& members, int32_t chatKey, SQLite3Row& row,
                    bool business) {
    const int64_t ge = ios.GetInt64("group_event");
    const int64_t t = ios.GetInt64("type");
    if (!IsOrdinary(ge, t)) return MapSystemEvent(ios, templates, subject, members, chatKey, row);
    switch (t) {
    case 0:
        row.PutText("media_wa_type", "0");
        row.PutInt64("media_size", 0);
        // The list of mentioned JIDs is in the media item's metadata, so even a plain text needs a
        // media item for its mentions to be carried over.
        if (HasGroupSuffix(row.GetText("key_remote_jid")) && ios.GetInt64("media_index") != 0 &&
            ios.GetText("text").find('@') != std::string::npos) {
            const std::string mentioned = ParseMentionedJids(media.GetBlob("media_data"));
            if (!mentioned.empty()) row.PutText("mentioned_jids", mentioned);
        }
        return true;
    case 14:
        row.PutText("media_wa_type", "15");
        row.PutInt64("media_size", 0);
        return true;
    case 12:
        row.PutText("media_wa_type", "11");
        row.PutInt64("media_size", 0);
        return true;
    default:
        // Types without a case of their own also land here, and BuildMediaFields refuses those
        // that have no media item.
        row.PutInt64("origin", media.GetInt64("origin"));
        return BuildMediaFields(media, ios, templates, row, business);
    }
}

}  // namespace LegacyIos2An
