#include "custom_src/whatsapp/WhatsappDataManager.h"

#include <json/json.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/Logging.h"
#include "common/MediaNames.h"

namespace MiddleData {

DataManager::DataManager(std::string sourceFolderIn, std::string destinationFolderIn, bool business)
    : isBusiness(business),
      sourceDb(""),
      targetDb(""),
      sourceFolder(std::move(sourceFolderIn)),
      destinationFolder(std::move(destinationFolderIn)),
      manifestDb(""),
      labelsDb("") {
    thumbnailConfig.max_load_factor(1.0f);
    thumbnailConfig.rehash(8);
}

DataManager::~DataManager() = default;

void DataManager::JsonValueToString(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    outputText = Json::writeString(builder, value);
    outputLength = static_cast<int32_t>(outputText.size());
}

std::string DataManager::GetIOSMediaRelativePath(const std::string& name, const std::string& folder) const {
    return ::GetIOSMediaRelativePath(name, folder);
}

void DataManager::ReleaseMessages() {
    for (auto& entry : chats) {
        entry.second->messages.clear();
    }
    // A record someone still holds stays theirs; the others are kept.
    for (auto& record : handed_records_)
        if (record && record.use_count() == 1) spare_records_.push_back(std::move(record));
    handed_records_.clear();
}

void DataManager::ForgetSeenMessages() {
    for (auto& entry : chats) entry.second->seenKeys = SeenMessageKeys();
}

void DataManager::ResetMessageRecord(WhatsappDataStorage::WhatsappMsg& record) {
    // Texts and lists become empty and keep their memory, every other field
    // takes its initial value. Assigning a new record instead copies each of
    // its thirty-odd empty texts in turn, which cost more than reading the
    // message. A field added to the records must be added here too: the sizes
    // below stop the build until it is.
    static_assert(sizeof(WhatsappDataStorage::WhatsappMsgMedia) ==
                      64 + 13 * sizeof(std::string) + 3 * sizeof(std::vector<char>),
                  "a field of the media record is not reset");
    static_assert(sizeof(WhatsappDataStorage::WhatsappMsg) ==
                      88 + 15 * sizeof(std::string) + sizeof(WhatsappDataStorage::WhatsappMsgMedia),
                  "a field of the message record is not reset");
    static const WhatsappDataStorage::WhatsappMsg fresh;
    // Only a text that holds something is written: the lines of a record's
    // fields that most messages leave empty stay unchanged, and are not
    // written back to memory again for every message.
    auto clear = [](auto&... fields) { ((fields.empty() ? void() : fields.clear()), ...); };
    WhatsappDataStorage::WhatsappMsgMedia& media = record.media;
    const WhatsappDataStorage::WhatsappMsgMedia& freshMedia = fresh.media;
    media.aux = freshMedia.aux;
    media.origin = freshMedia.origin;
    media.duration = freshMedia.duration;
    media.fileSize = freshMedia.fileSize;
    media.urlDate = freshMedia.urlDate;
    media.latitude = freshMedia.latitude;
    media.longitude = freshMedia.longitude;
    media.mediaKind = freshMedia.mediaKind;
    clear(media.name, media.androidFilePath, media.caption, media.url, media.mimeType, media.hash, media.data,
          media.auxText2, media.localPath, media.filePath, media.auxText3, media.thumbPath, media.metadataText,
          media.mediaKey, media.metadata, media.rawData);
    record.fromMe = fresh.fromMe;
    record.kind = fresh.kind;
    record.metadataFlag = fresh.metadataFlag;
    record.chatNumber = fresh.chatNumber;
    record.status = fresh.status;
    record.starred = fresh.starred;
    record.recipientCount = fresh.recipientCount;
    record.quotedRowId = fresh.quotedRowId;
    record.sortId = fresh.sortId;
    record.orderTime = fresh.orderTime;
    record.sourceId = fresh.sourceId;
    record.timestamp = fresh.timestamp;
    record.receivedTime = fresh.receivedTime;
    record.isBroadcast = fresh.isBroadcast;
    record.isViewOnce = fresh.isViewOnce;
    clear(record.text, record.summary, record.keyId, record.partyJid, record.chatJid, record.senderJid,
          record.eventJids, record.targetJid, record.quotedKeyId, record.quotedSenderJid, record.quotedChatJid,
          record.quotedText, record.toJid, record.memberJid, record.dateText);
}

std::shared_ptr<WhatsappDataStorage::WhatsappMsg> DataManager::NewMessageRecord() {
    std::shared_ptr<WhatsappDataStorage::WhatsappMsg> record;
    if (!spare_records_.empty()) {
        record = std::move(spare_records_.back());
        spare_records_.pop_back();
        // The reset writes every line of the record: the one handed out after
        // the next is fetched while this one and the next are read.
        if (spare_records_.size() >= 2)
            WhatsappDataStorage::PrefetchRecord(spare_records_[spare_records_.size() - 2].get(),
                                                sizeof(WhatsappDataStorage::WhatsappMsg));
        ResetMessageRecord(*record);
    } else {
        record = std::make_shared<WhatsappDataStorage::WhatsappMsg>();
    }
    handed_records_.push_back(record);
    return record;
}

void DataManager::DropMessageRecords() {
    std::vector<std::shared_ptr<WhatsappDataStorage::WhatsappMsg>>().swap(handed_records_);
    std::vector<std::shared_ptr<WhatsappDataStorage::WhatsappMsg>>().swap(spare_records_);
}

}  // namespace MiddleData

namespace MiddleData {

std::string_view DuplicateKey(const WhatsappDataStorage::WhatsappMsg& message, std::string& key) {
    // "<key id length>:<key id>:<from me>:<other party>", sized once and
    // written part by part.
    char length[24];
    char fromMe[24];
    const size_t lengthDigits =
        static_cast<size_t>(std::to_chars(length, length + sizeof length, message.keyId.size()).ptr - length);
    const size_t fromMeDigits =
        static_cast<size_t>(std::to_chars(fromMe, fromMe + sizeof fromMe, message.fromMe).ptr - fromMe);
    key.resize(lengthDigits + message.keyId.size() + fromMeDigits + message.partyJid.size() + 3);
    char* out = key.data();
    const auto put = [&out](const char* bytes, size_t count) {
        if (count != 0) std::memcpy(out, bytes, count);
        out += count;
    };
    put(length, lengthDigits);
    *out++ = ':';
    put(message.keyId.data(), message.keyId.size());
    *out++ = ':';
    put(fromMe, fromMeDigits);
    *out++ = ':';
    put(message.partyJid.data(), message.partyJid.size());
    return key;
}

}  // namespace MiddleData

namespace {

template <typename Record>
std::shared_ptr<Record> Find(std::map<std::string, std::shared_ptr<Record>>& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : found->second;
}

}  // namespace

WhatsappDataManager::WhatsappDataManager(std::string sourceFolderIn, std::string destinationFolderIn, bool business)
    : DataManager(std::move(sourceFolderIn), std::move(destinationFolderIn), business) {}

std::shared_ptr<WhatsappDataManager::Chat> WhatsappDataManager::FindChat(const std::string& jid, bool logMiss) {
    auto chat = Find(chats, jid);
    if (!chat && logMiss)
        FW_LOG_RAW(LogLevel::kError, "[WhatsappDataManager](%d) -> Chat Search Error : chat_id:[%s] can't find \n",
                   __LINE__, jid.c_str());
    return chat;
}

std::shared_ptr<WhatsappDataManager::User> WhatsappDataManager::FindUser(const std::string& jid, bool logMiss) {
    auto user = Find(users, jid);
    if (!user && logMiss)
        FW_LOG_RAW(LogLevel::kError, "[WhatsappDataManager](%d) -> User Search Error : user_id:[%s] can't find \n",
                   __LINE__, jid.c_str());
    return user;
}

std::shared_ptr<WhatsappDataManager::Group> WhatsappDataManager::FindGroup(const std::string& id, bool logMiss) {
    auto group = Find(groups, id);
    if (!group && logMiss)
        FW_LOG_RAW(LogLevel::kError,
                   "[WhatsappDataManager](%d) -> Group Search Error : group_id:[%s] can't find \n", __LINE__,
                   id.c_str());
    return group;
}

namespace {

using ChatMap = std::map<std::string, std::shared_ptr<MiddleData::DataManager::Chat>>;

MiddleData::DataManager::Chat* ChatOf(ChatMap& chats, const WhatsappDataStorage::WhatsappMsg& message) {
    if (message.chatJid.empty()) return nullptr;
    auto found = chats.find(message.chatJid);
    return found == chats.end() ? nullptr : found->second.get();
}

// Files the message (copied or moved, as `Message` says, or the record itself
// when it is one) in the chat unless the chat has it already. The key is
// written into one text reused from message to message.
template <typename Message>
bool FileMessageIn(MiddleData::DataManager::Chat& chat, Message&& message,
                   const SeenMessageKeys::Hashes* hashes = nullptr) {
    static thread_local std::string key;
    std::shared_ptr<WhatsappDataStorage::WhatsappMsg> filed;
    if constexpr (std::is_same_v<std::decay_t<Message>, std::shared_ptr<WhatsappDataStorage::WhatsappMsg>>) {
        if (!(hashes ? chat.seenKeys.Insert(*hashes) : chat.seenKeys.Insert(MiddleData::DuplicateKey(*message, key))))
            return false;
        filed = std::forward<Message>(message);
    } else {
        if (!chat.seenKeys.Insert(MiddleData::DuplicateKey(message, key))) return false;
        filed = std::make_shared<WhatsappDataStorage::WhatsappMsg>(std::forward<Message>(message));
    }
    ++chat.messageSeq;
    return chat.messages.emplace(static_cast<uint32_t>(chat.messageSeq), std::move(filed));
}

}  // namespace

namespace {

uint64_t RotateLeft(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

uint64_t FinalMix(uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ULL;
    return hash ^ (hash >> 33);
}

// The second hash of a key, of another construction than std::hash: each
// eight bytes are mixed into it at once (the key's last bytes, with its
// length, as one more word).
uint64_t WordHash(std::string_view text) {
    constexpr uint64_t kFirst = 0x87C37B91114253D5ULL;
    constexpr uint64_t kSecond = 0x4CF5AD432745937FULL;
    const auto mixIn = [](uint64_t hash, uint64_t word) {
        word *= kFirst;
        word = RotateLeft(word, 31);
        word *= kSecond;
        hash ^= word;
        return RotateLeft(hash, 27) * 5 + 0x52DCE729;
    };
    uint64_t hash = 0x9E3779B97F4A7C15ULL;
    const char* bytes = text.data();
    size_t left = text.size();
    for (; left >= 8; left -= 8, bytes += 8) {
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        hash = mixIn(hash, word);
    }
    uint64_t last = static_cast<uint64_t>(text.size()) << 56;
    if (left != 0) {
        uint64_t tail = 0;
        std::memcpy(&tail, bytes, left);
        last ^= tail;
    }
    return FinalMix(mixIn(hash, last));
}

}  // namespace

SeenMessageKeys::Hashes SeenMessageKeys::HashesOf(std::string_view key) {
    return {std::hash<std::string_view>{}(key), WordHash(key) | 1};
}

bool SeenMessageKeys::Insert(const Hashes& key) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint64_t a = key.a;
    const uint64_t b = key.b;
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(a) & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.b == 0) {
            slot = {a, b};
            ++count_;
            return true;
        }
        if (slot.a == a && slot.b == b) return false;
    }
}

void SeenMessageKeys::Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot());
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.b == 0) continue;
        size_t i = static_cast<size_t>(slot.a) & mask;
        while (slots_[i].b != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

bool WhatsappDataManager::AddMessage(const WhatsappDataStorage::WhatsappMsg* message) {
    if (!message) return false;
    MiddleData::DataManager::Chat* chat = ChatOf(chats, *message);
    return chat && FileMessageIn(*chat, *message);
}

bool WhatsappDataManager::AddMessage(WhatsappDataStorage::WhatsappMsg&& message) {
    MiddleData::DataManager::Chat* chat = ChatOf(chats, message);
    return chat && FileMessageIn(*chat, std::move(message));
}

size_t WhatsappDataManager::AddMessages(std::vector<std::shared_ptr<WhatsappDataStorage::WhatsappMsg>>& messages) {
    // A message concerns its own chat alone, so filing the list chat by chat,
    // each chat's messages in list order, files exactly what one AddMessage per
    // message in list order would. It keeps each chat's messages and keys at
    // hand while its messages are filed, instead of visiting every chat's
    // anew for each message of a page that mixes thousands of chats.
    std::vector<std::pair<MiddleData::DataManager::Chat*, size_t>>& order = filing_order_;
    order.clear();
    // Each message's chat by a hashed number of its JID: the JIDs of a store
    // share long beginnings, which a walk down the ordered map compares again
    // and again. Worth building only for a list longer than the chats; the
    // list is then placed chat by chat by counting, not sorted.
    const bool indexed = messages.size() > chats.size();
    if (indexed) {
        if (chat_by_number_.size() != chats.size()) {
            chat_numbers_ = TextKeyIndex();
            chat_by_number_.clear();
            chat_by_number_.reserve(chats.size());
            for (auto& entry : chats) {
                chat_numbers_.Insert(entry.first);
                chat_by_number_.push_back(entry.second.get());
            }
        }
        std::vector<uint32_t>& numbers = filing_numbers_;
        std::vector<uint32_t>& starts = filing_starts_;
        numbers.resize(messages.size());
        starts.assign(chat_by_number_.size() + 1, 0);
        for (size_t i = 0; i < messages.size(); ++i) {
            const WhatsappDataStorage::WhatsappMsg* message = messages[i].get();
            numbers[i] = message && !message->chatJid.empty() ? chat_numbers_.Find(message->chatJid)
                                                               : TextKeyIndex::kNone;
            if (numbers[i] != TextKeyIndex::kNone) ++starts[numbers[i] + 1];
        }
        for (size_t c = 1; c < starts.size(); ++c) starts[c] += starts[c - 1];
        order.resize(starts.back());
        for (size_t i = 0; i < messages.size(); ++i)
            if (numbers[i] != TextKeyIndex::kNone) order[starts[numbers[i]]++] = {chat_by_number_[numbers[i]], i};
    } else {
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i])
                if (MiddleData::DataManager::Chat* chat = ChatOf(chats, *messages[i])) order.emplace_back(chat, i);
        std::sort(order.begin(), order.end());
    }
    // Each key's hashes first, then each key's place in its chat's table asked
    // for a few keys before it is looked up: the tables of a large store are
    // not in the cache, and the lookups then overlap instead of waiting in turn.
    std::vector<SeenMessageKeys::Hashes>& hashes = filing_hashes_;
    hashes.resize(order.size());
    std::string key;
    for (size_t i = 0; i < order.size(); ++i)
        hashes[i] = SeenMessageKeys::HashesOf(MiddleData::DuplicateKey(*messages[order[i].second], key));
    constexpr size_t kFetchAhead = 8;
    size_t filed = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + kFetchAhead < order.size()) order[i + kFetchAhead].first->seenKeys.Prefetch(hashes[i + kFetchAhead]);
        if (FileMessageIn(*order[i].first, std::move(messages[order[i].second]), &hashes[i])) ++filed;
    }
    messages.clear();
    return filed;
}

bool WhatsappDataManager::AddChat(const Chat* chat) {
    if (!chat || chat->jid.empty()) return false;
    if (chats.count(chat->jid)) return false;
    chats.emplace(chat->jid, std::make_shared<Chat>(*chat));
    return true;
}

bool WhatsappDataManager::AddUser(const User* user) {
    if (!user || user->jid.empty()) return false;
    if (users.count(user->jid)) return false;
    users.emplace(user->jid, std::make_shared<User>(*user));
    return true;
}

bool WhatsappDataManager::AddGroup(const Group* group) {
    if (!group || group->id.empty()) return false;
    if (groups.count(group->id)) return false;
    groups.emplace(group->id, std::make_shared<Group>(*group));
    return true;
}
