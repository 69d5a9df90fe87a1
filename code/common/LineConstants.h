// Store names and backup domains of the LINE converters.
#pragma once

#include <array>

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
