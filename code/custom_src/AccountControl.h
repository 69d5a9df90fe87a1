// Whether the WhatsApp account recorded in an iOS backup is the account the
// host expects: the "LastOwnJabberID" of WhatsApp's shared preferences list,
// found through the backup's Manifest.db, up to its at sign.
#pragma once

#include <cstdint>
#include <string>

class AccountControl {
public:
    AccountControl(const std::string& backupFolder, const std::string& iosAccount, const std::string& androidAccount);

    // 0 when the accounts are equal; 1320 when the recorded one is missing,
    // empty, unreadable or different; 1308, 1300, 1304, 1305 or 1307 when the
    // backup's manifest cannot be searched.
    uint32_t CheckAccount();
    // The file id of the preferences list (left empty without a row).
    uint32_t SearchAccountPlist(std::string& fileId);
    // "LastOwnJabberID" of the list stored under `fileId`, or "".
    std::string ParserAccountPlist(const std::string& fileId);

    std::string backupFolder;
    std::string iosAccount;
    std::string androidAccount;
};
