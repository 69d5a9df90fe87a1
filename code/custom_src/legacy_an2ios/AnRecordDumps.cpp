// A text view of what the Android readers put into the converter context, for
// looking into a conversion by hand; the conversion itself never writes it.
#include <sstream>

#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "custom_src/legacy_an2ios/AnToIosConverter.h"

namespace {

// A time the calendar cannot show prints as "-".
std::string TimeText(int64_t seconds) {
    const std::string text = FormatLocalTime(seconds, "%Y-%m-%d %H:%M:%S");
    return text.empty() ? "-" : text;
}

}  // namespace

// Also used for the owner, chat members and log user below, so a change of format here shows in
// each of those places.
std::ostream& operator<<(std::ostream& out, const AnUserRecord& contact) {
    return out << "first_name(" << contact.firstName << ") middle_name(" << contact.middleName << ") last_name("
               << contact.lastName << ") display_name(" << contact.pushName << ") jid(" << contact.jid << ")";
}

// Output depends on the shared context as well as on the chat. A JID found in userMap prints as a
// pair, the owner and that person; otherwise the group members are tried, and a chat found in
// neither shows its subject alone.
std::ostream& operator<<(std::ostream& out, const AnChatRecord& chat) {
    AnToIosContext& context = GetAnToIosContext();
    out << "subject(" << chat.DisplayName() << ")";
    auto user = context.userMap.find(chat.jid);
    if (user != context.userMap.end()) return out << "members[" << context.ownUser << " | " << user->second << "]";
    auto group = context.groupMemberMap.find(chat.jid);
    // Both maps must know the JID: a group without a member entry prints no member list.
    if (context.groups.count(chat.jid) && group != context.groupMemberMap.end()) {
        out << "members[";
        bool first = true;
        for (const auto& member : group->second) {
            if (!first) out << " | ";
            first = false;
            out << member.second;
        }
        out << "]";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const AnMessageRecord& message) {
    out << "sender(" << (message.sender.pushName.empty() ? message.sender.jid : message.sender.pushName) << ") ";
    // Own messages are told by comparing the sender with the owner, not by fromMe, and show the
    // sent time; the others show the time of receipt.
    if (IsSameAnPerson(message.sender, GetAnToIosContext().ownUser))
        out << "sender_time(" << TimeText(message.timestamp) << ") ";
    else
        out << "receive_time(" << TimeText(message.receivedTimestamp) << ") ";
    // Kind 0 alone prints its text. Any other kind, system events included, takes the media form,
    // where fields that were never filled show as empty or as their defaults.
    if (message.kind != 0)
        return out << FormatString("media[mime(%s) path(%s) size(%lld) duration(%lld)]", message.mediaMimeType.c_str(),
                                   message.mediaPath.c_str(), static_cast<long long>(message.mediaSize),
                                   static_cast<long long>(message.mediaDuration));
    return out << "text(" << message.data << ")";
}

// Builds the whole dump in memory before writing, so its size grows with the messages held in the
// context at that moment.
void DumpAnToIosContext(const std::string& path) {
    std::ostringstream out;
    AnToIosContext& context = GetAnToIosContext();
    out << "LogUser(" << context.ownUser << ")\n";
    for (const AnChatRecord& chat : context.chats) {
        out << chat << "\n    ";
        // The newline and four spaces after each item indent the next message under its chat.
        for (const AnMessageRecord& message : chat.messages) out << message << "\n    ";
        out << "\n\n";
    }
    // The named string keeps the bytes alive during the write; str() returns a temporary.
    const std::string text = out.str();
    WriteOutputFile(path, text.data(), text.size());
}
