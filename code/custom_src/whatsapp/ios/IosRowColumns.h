// The ZWAMESSAGE and ZWAMEDIAITEM columns a writer of new rows fills (the
// conversion to iOS and the merge into an iOS store), in the order they are
// bound, and each column's position. Z_PK is given explicitly: the rows that
// refer to a message or a media item use the key computed before the row
// exists, and an explicit key makes a mismatch fail instead of silently
// pointing elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TableCells;

namespace IosRowColumns {

enum MessageColumn : size_t {
    kMsgPk,
    kMsgEnt,
    kMsgOpt,
    kMsgChildDelivered,
    kMsgChildPlayed,
    kMsgChildRead,
    kMsgDataItemVersion,
    kMsgEncRetryCount,
    kMsgFilteredRecipientCount,
    kMsgFlags,
    kMsgGroupEventType,
    kMsgIsFromMe,
    kMsgErrorStatus,
    kMsgStatus,
    kMsgType,
    kMsgSort,
    kMsgSpotlightStatus,
    kMsgStarred,
    kMsgChatSession,
    kMsgGroupMember,
    kMsgLastSession,
    kMsgMediaItem,
    kMsgParentMessage,
    kMsgDate,
    kMsgSentDate,
    kMsgFromJid,
    kMsgMediaSectionId,
    kMsgStanzaId,
    kMsgText,
    kMsgToJid,
    kMsgColumnCount
};

// The ZWAMESSAGE column names, by MessageColumn.
const std::vector<const char*>& MessageColumns();
// What every new message row holds whatever the message: its key, the
// entity, the first version, no child messages, retries, filtered recipients
// or error, the data item version the app writes, and the spotlight status of
// a message not indexed yet.
void SetNewMessageCells(TableCells& row, int64_t key);

enum MediaColumn : size_t {
    kMediaPk,
    kMediaEnt,
    kMediaOpt,
    kMediaCloudStatus,
    kMediaFileSize,
    kMediaOrigin,
    kMediaMovieDuration,
    kMediaMessage,
    kMediaAspectRatio,
    kMediaHAccuracy,
    kMediaLatitude,
    kMediaLongitude,
    kMediaAuthorName,
    kMediaLocalPath,
    kMediaUrl,
    kMediaTitle,
    kMediaVCardName,
    kMediaVCardString,
    kMediaXmppThumbPath,
    kMediaKey,
    kMediaMetadata,
    kMediaColumnCount
};

// The ZWAMEDIAITEM column names, by MediaColumn.
const std::vector<const char*>& MediaColumns();
// What every new media item holds whatever its message: its key, the entity,
// the first version, no cloud status, aspect ratio or accuracy.
void SetNewMediaCells(TableCells& row, int64_t key);

}  // namespace IosRowColumns
