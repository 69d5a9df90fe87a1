#include "custom_src/whatsapp/ios/IosRowColumns.h"

namespace IosRowColumns {

const std::vector<const char*>& MessageColumns() {
    static const std::vector<const char*> columns = {
        "Z_PK", "Z_ENT", "Z_OPT", "ZCHILDMESSAGESDELIVEREDCOUNT", "ZCHILDMESSAGESPLAYEDCOUNT",
        "ZCHILDMESSAGESREADCOUNT", "ZDATAITEMVERSION", "ZENCRETRYCOUNT", "ZFILTEREDRECIPIENTCOUNT", "ZFLAGS",
        "ZGROUPEVENTTYPE", "ZISFROMME", "ZMESSAGEERRORSTATUS", "ZMESSAGESTATUS", "ZMESSAGETYPE", "ZSORT",
        "ZSPOTLIGHTSTATUS", "ZSTARRED", "ZCHATSESSION", "ZGROUPMEMBER", "ZLASTSESSION", "ZMEDIAITEM",
        "ZPARENTMESSAGE", "ZMESSAGEDATE", "ZSENTDATE", "ZFROMJID", "ZMEDIASECTIONID", "ZSTANZAID", "ZTEXT",
        "ZTOJID"};
    static_assert(kMsgColumnCount == 30, "one name per message column");
    return columns;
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

}  // namespace IosRowColumns
