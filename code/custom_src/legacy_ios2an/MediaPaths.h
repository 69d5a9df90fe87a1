// Where a media message's file goes on the Android device and the list of
// files the host copies there, the link test of URL messages, and the byte
// values of the legacy row ("thumb_image", "raw_data"): Java serialization
// streams built on the templates of the resource folder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/SQLite3Row.h"
#include "custom_src/legacy_ios2an/LegacyContainers.h"

namespace LegacyIos2An {

// The file's path under the Android media root, "Media/<folder>/[Sent/]<name>"
// by the iOS message type (images and product pictures, video, voice notes by
// month, animated GIFs, stickers by their name + ".enc", documents for the
// rest); the name is the SHA-1 of the iOS local path and its extension.
// `authorName` receives the media row's "author_name" in every case. Empty
// without a local path, and, with a log line, when the path would leave the
// media folder (an absolute or ".." component).
std::string AndroidMediaRelativePath(const SQLite3Row& media, const SQLite3Row& message, std::string& authorName,
                                     bool business);
// Adds {localPath, media root + relativePath} when both are given and the
// local path names an existing file.
void AddMediaRestoreEntry(const std::string& localPath, const std::string& relativePath, MediaRestoreList& list,
                          bool business);

// Whether a text (up to its first 4096 UTF-16 units) holds a web link: "http://"
// or "https://" at the start or after white space or punctuation, followed by
// something other than a digit.
bool ContainsUrl(const std::u16string& text);
bool IsGroupCreationEvent(const SQLite3Row& message);
bool IsEndToEndNotice(const SQLite3Row& message);

// Lengths the builders copy from their templates.
constexpr size_t kListTemplateMinimum = 49;
constexpr size_t kMediaTemplateMinimum = 999;
constexpr size_t kUndownloadTemplateMinimum = 910;

// A single-string stream of the message's "text"; empty for no text.
std::vector<char> SerializeJavaString(const SQLite3Row& message);
// The list streams: JID texts ("multcard"), a broadcast list's recipients
// ("broadcast"), the contact cards of a multi-contact message ("multcard"),
// each card whole with the count of cards written. Empty when the template is
// too short.
std::vector<char> BuildTextListBlob(TemplateSource& templates, const std::vector<std::string>& texts);
std::vector<char> BuildKeyedTextListBlob(TemplateSource& templates, const std::map<int32_t, std::string>& members);
std::vector<char> BuildVcardListBlob(TemplateSource& templates, const SQLite3Row& media);
// The media blob of a downloaded file ("media_new") and of one never
// downloaded ("undownload").
std::vector<char> BuildMediaDataBlob(TemplateSource& templates, const std::string& relativePath,
                                     const SQLite3Row& media, const SQLite3Row& message);
std::vector<char> BuildUndownloadedMediaBlob(TemplateSource& templates, const SQLite3Row& media);
// A text put into a template at offset 378 (or 415): the template up to there,
// the text's length in one byte, the text, then the template's last ten bytes.
// Empty for a template shorter than the offset, and for a text longer than the
// one length byte can say (255 bytes), which would make a stream no reader
// could walk.
std::vector<char> SpliceTextIntoTemplate378(const std::vector<char>& templateBytes, const std::string& text);
std::vector<char> SpliceTextIntoTemplate415(const std::vector<char>& templateBytes, const std::string& text);

}  // namespace LegacyIos2An
