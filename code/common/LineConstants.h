// Store names and backup domains of the LINE converters.
#pragma once

#include <array>
#include <cstdint>

#include "common/Constants.h"

// The Android LINE store.
constexpr char kLineAndroidDbName[] = "naver_line";
// The iOS LINE message store and group store.
constexpr char kLineIosDbName[] = "Line.sqlite";
constexpr char kLineIosGroupDbName[] = "UnifiedGroup.sqlite";
// The attachment map both converters write into the output folder.
constexpr char kLineAttachmentMapName[] = "Android_iOS_AttachmentMap.json";
// Backup domains of LINE's app container and of its shared app group.
constexpr char kLineAppDomain[] = "AppDomain-jp.naver.line";
constexpr char kLineAppGroupDomain[] = "AppDomainGroup-group.com.linecorp.line";
// Column of an iOS LINE message row holding its content metadata (a binary property list).
constexpr char kLineContentMetadataColumn[] = "ZCONTENTMETADATA";
// The names under which an attachment-list entry may carry its Android path, tried in
// this order on the list's first entry; the first present one is used for every entry.
constexpr std::array<const char*, 2> kLineAndroidPathKeys = {"android_path", "an_device_path"};
// The iOS store keeps the time of a message that failed to send (ZSENDSTATUS 4)
// raised by this amount, so that it sorts after every message sent.
constexpr int64_t kLineFailedTimeOffset = 2305844000000000000LL;
// Where an account's files lie in the iOS app group, "P_" followed by its mid.
constexpr char kLinePrivateStorePrefix[] = "Library/Application Support/PrivateStore/P_";
// The app's chat folders on the Android device, below its storage root.
constexpr char kLineAndroidChatsFolder[] = "Android/data/jp.naver.line.android/files/chats/";
