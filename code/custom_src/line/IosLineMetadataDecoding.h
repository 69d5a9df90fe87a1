// Decoding of the content metadata an iOS LINE message keeps in ZCONTENTMETADATA
// (a keyed archive, NSKeyedArchiver's form) into what the Android store keeps:
// the tab-separated parameter text, the file name, and for a system message
// about a member, the member as sender.
//
// Archives are data from a store: a blob that is no property list, a UID beyond
// the object table or a value of an unexpected kind never ends the reading; the
// part that cannot be read decodes to nothing and the message keeps the rest.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plist/Plist.h"

namespace IosLineMetadata {

// What one message's metadata gives.
struct Decoded {
    std::string parameter;  // appended to the message's parameter text
    bool has_file_name = false;
    std::string file_name;  // params.file_name when has_file_name
    bool has_sender = false;
    std::string sender;     // the member a system message names, as from_mid when has_sender
};

// `content_type` is the shared code the iOS reader gives the message (from
// ZCONTENTTYPE); `latitude` its ZLATITUDE, which holds an audio message's duration.
Decoded DecodeContentMetadata(const std::vector<char>& bytes, int32_t content_type, double latitude);

using Parameters = std::map<std::string, std::string>;

// The root object of the archive, an NSDictionary, as key text -> the object its
// value refers to (taken from the object table as it stands). 0, or -1 (root
// left empty) when the bytes are no keyed archive.
int DecodeArchivedDictionary(const std::vector<char>& bytes, Plist::Dictionary& root);
// The archive's object table ("$objects"), empty when there is none.
void GetArchiveObjects(const std::vector<char>& bytes, Plist::Array& objects);

// The text form of a value: texts as they are, integers and UIDs in decimal,
// Booleans "true"/"false", reals with six decimals; "" for every other kind.
std::string MetadataValueToString(const boost::any& value);

// The decoders of the kinds of metadata, over the root and the object table.
void DecodeFlatMetadata(const Plist::Dictionary& root, Parameters& parameters);
void DecodeReply(const Plist::Dictionary& root, Parameters& parameters);
void DecodeSystemMessageArgs(const Plist::Array& objects, const Plist::Dictionary& root, Parameters& parameters);
void DecodeMention(const Plist::Array& objects, const Plist::Dictionary& root, Parameters& parameters);
void DecodeTextMetadata(const Plist::Array& objects, const Plist::Dictionary& root, Parameters& parameters);
void DecodeImageMetadata(const Plist::Array& objects, const Plist::Dictionary& root, Parameters& parameters);
std::string DecodeVideoPath(const Plist::Array& objects, const Plist::Dictionary& root);

}  // namespace IosLineMetadata
