// The attachment map of an Android-to-iOS LINE conversion,
// "Android_iOS_AttachmentMap.json": a JSON array of {"android_path",
// "ios_relative_path", "ios_domain", "local_path"} telling the host which
// file to copy where: message files from the Android device, produced stores
// from the output folder. Every folder of an entry's iOS path is listed once
// per domain (nearest first, down to the empty path) before the first file in
// it, so the host can create the folders in the backup.
//
// Entries are written to the file as they come, so a history with hundreds of
// thousands of pictures does not hold its map in memory. The converter hands it
// the working name of the map (the conversion's staged outputs): the map takes
// its own name only with the stores, when the whole conversion has succeeded.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <string>

#include "common/FileUtils.h"

struct IosAttachmentEntry {
    std::string android_path;       // on the Android device, relative to its storage root; empty for produced files
    std::string ios_relative_path;  // inside the iOS backup domain, "/"-separated
    std::string ios_domain;
    std::string local_path;         // on the host, for produced files; empty otherwise
};

class LineAttachmentMapWriter {
public:
    LineAttachmentMapWriter() = default;
    LineAttachmentMapWriter(const LineAttachmentMapWriter&) = delete;
    LineAttachmentMapWriter& operator=(const LineAttachmentMapWriter&) = delete;

    // Starts the map at `path`. 0, or 1317 with a line when the file cannot be
    // made.
    uint32_t Open(const std::string& path);
    bool IsOpen() const { return file_.IsOpen(); }
    // The entry's folders not listed yet, then the entry. `plain`: the caller
    // knows every text of the entry to be IsPlain.
    void Add(const IosAttachmentEntry& entry, bool plain = false);
    // The entry alone, for a caller that knows an earlier entry listed its
    // folder (in the same domain), and with it every folder above.
    void AddInListedFolder(const IosAttachmentEntry& entry, bool plain = false);
    // Whether `text` is printable ASCII without '"' or '\\': it goes into the
    // map as it is.
    static bool IsPlain(const std::string& text);
    // Closes the array and the file. 0, or 1317 when the file could not be
    // written whole (it is removed then).
    uint32_t Finish();
    int64_t FileEntries() const { return files_; }

private:
    void Append(const std::string& androidPath, const std::string& iosPath, const std::string& domain,
                const std::string& localPath, bool plain);

    std::string path_;
    OutputFile file_;  // made afresh (never through a link); removed unless closed whole
    std::unordered_set<std::string> folders_;  // folder + "-" + domain
    std::string key_;                          // the folder being looked up
    std::string line_;                         // the entry being written
    bool first_ = true;
    int64_t files_ = 0;
};
