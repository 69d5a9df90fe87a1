// The free-function Android-to-iOS conversion of WhatsApp and WhatsApp Business
// histories: reads an Android backup folder (the one holding "apps") and leaves
// in the output folder the iOS ChatStorage.sqlite under its backup file id, the
// thumbnail files and, for Business, the labels store. No exported function calls
// these entries; the developer tool ferrywell_legacy runs them.
#pragma once

#include <cstdint>
#include <string>

#include "common/ProgressReport.h"

// Both hand back the media list as a JSON text in a heap buffer of exactly
// *mediaJsonLen bytes without a terminating zero (released with std::free), or
// null; the result is 0 on success, 1315 after a stop request, else the failing
// step's code. Every file is written under a working name ("<name>.partial")
// and takes its own on success only (replacing an earlier conversion's files of
// the same names): a stopped, failed or killed run leaves the folder as it was,
// and the working files a killed run left go at the next run.
uint32_t WhatsAppAndroidToIOSEx(const std::string& sourceFolder, const std::string& outputFolder, char** mediaJson,
                                int32_t* mediaJsonLen, ProgressHandle progress);
uint32_t WhatsAppBusinessAndroidToIOSEx(const std::string& sourceFolder, const std::string& outputFolder,
                                        char** mediaJson, int32_t* mediaJsonLen, ProgressHandle progress);
