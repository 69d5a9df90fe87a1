/*
 * Gives the writers of new ZWAMESSAGE and ZWAMEDIAITEM rows their column names and fills the cells
 * that are the same in every new row. Names and cells meet by position only: the name at index i
 * belongs to the enumerator of value i. A writer therefore fills its cells through the enumerators
 * and inserts them with the list from here.
 */
#include "custom_src/whatsapp/ios/IosRowColumns.h"

#include "common/TableWriter.h"

namespace IosRowColumns {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<const char*>& MessageColumns() {
    static const std::vector<const char*> columns = {
        "Z_PK", "Z_ENT", "Z_OPT", "ZCHILDMESSAGESDELIVEREDCOUNT", "ZCHILDMESSAGESPLAYEDCOUNT",
        "ZCHILDMESSAGESREADCOUNT", "ZDATAITEMVERSION", "ZENCRETRYCOUNT", "ZFILTEREDRECIPIENTCOUNT", "ZFLAGS",
        "ZGROUPEVENTTYPE", "ZISFROMME", "ZMESSAGEERRORSTATUS", "ZMESSAGESTATUS", "ZMESSAGETYPE", "ZSORT",
        "ZSPOTLIGHTSTATUS", "ZSTARRED", "ZCHATSESSION", "ZGROUPMEMBER", "ZLASTSESSION", "ZMEDIAITEM",
        "ZPARENTMESSAGE", "ZMESSAGEDATE", "ZSENTDATE", "ZFROMJID", "ZMEDIASECTIONID", "ZSTANZAID", "ZTEXT",
        "ZTOJID"};
    // The enum and the list are edited together: a name moved in only one of them would put values
    // under the wrong column.
    static_assert(kMsgColumnCount == 30, "one name per message column");
    return columns;
}

// Sets 11 of the 30 cells; flags, type, status, sort number, links, dates and texts are left to
// the caller.
void SetNewMessageCells(TableCells& row, int64_t key) {
    row.SetInt(kMsgPk, key);
    row.SetInt(kMsgEnt, 9);
    row.SetInt(kMsgOpt, 1);
    row.SetInt(kMsgChildDelivered, 0);
    row.SetInt(kMsgChildPlayed, 0);
    row.SetInt(kMsgChildRead, 0);
    row.SetInt(kMsgDataItemVersion, 3);
    row.SetInt(kMsgEncRetryCount, 0);
    row.SetInt(kMsgFilteredRecipientCount, 0);
    row.SetInt(kMsgErrorStatus, 0);
    row.SetInt(kMsgSpotlightStatus, -32768);
}

const std::vector<const char*>& MediaColumns() {
    static const std::vector<const char*> columns = {
        "Z_PK",         "Z_ENT",        "Z_OPT",           "ZCLOUDSTATUS", "ZFILESIZE",    "ZMEDIAORIGIN",
        "ZMOVIEDURATION", "ZMESSAGE",   "ZASPECTRATIO",    "ZHACCURACY",   "ZLATITUDE",    "ZLONGITUDE",
        "ZAUTHORNAME",  "ZMEDIALOCALPATH", "ZMEDIAURL",    "ZTITLE",       "ZVCARDNAME",   "ZVCARDSTRING",
        "ZXMPPTHUMBPATH", "ZMEDIAKEY",  "ZMETADATA"};
    static_assert(kMediaColumnCount == 21, "one name per media column");
    return columns;
}

// Sets 6 of the 21 cells; the owning message, sizes, paths and texts are left to the caller.
void SetNewMediaCells(TableCells& row, int64_t key) {
    row.SetInt(kMediaPk, key);
    row.SetInt(kMediaEnt, 8);
    row.SetInt(kMediaOpt, 1);
    row.SetInt(kMediaCloudStatus, 0);
    row.SetInt(kMediaAspectRatio, 0);
    row.SetInt(kMediaHAccuracy, 0);
}

}  // namespace IosRowColumns
