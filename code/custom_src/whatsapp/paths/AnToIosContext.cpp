/*
 * Holds the single process-wide context and the small derivations made from its records. Replacing
 * the whole object drops all earlier state at once, working paths and stage pointer included. The
 * path functions share that state: AnWorkingPath enters a final path in the map when it stages it,
 * and AnForgetWorkingPath acts only on entries found there.
 */
#include "custom_src/whatsapp/paths/AnToIosContext.h"

#include "common/Constants.h"
#include "custom_src/whatsapp/WhatsappDataManager.h"

namespace {
AnToIosContext g_context;
}

AnToIosContext& GetAnToIosContext() { return g_context; }

void ResetAnToIosContext() { g_context = AnToIosContext(); }

std::string AnUserRecord::ABPersonId() const { return abId.empty() ? std::string() : abId + ":ABPerson"; }

bool AnChatRecord::IsBroadcast() const { return jid.find(kBroadcastJidSuffix) != std::string::npos; }

bool AnChatRecord::IsGroup() const { return jid.find(kGroupJidSuffix) != std::string::npos; }

// With no subject, "123-456@x" gives "123-456", and a JID without "@" gives an empty name.
std::string AnChatRecord::DisplayName() const {
    if (!subject.empty()) return subject;
    const size_t at = jid.find('@');
    return at == std::string::npos ? std::string() : jid.substr(0, at);
}

int32_t AnChatRecord::ChatKind() const {
    if (IsBroadcast()) return 2;
    return IsGroup() ? 1 : 0;
}

std::string AnThumbnailKey(const std::string& chatJid, bool fromMe, const std::string& keyId) {
    return WhatsappDataManager::ThumbnailKey(chatJid, fromMe ? 1 : 0, keyId);
}

// Stage runs once per final path; later calls answer from the map, so writers and readers of one
// file agree on its name.
std::string AnWorkingPath(const std::string& finalPath) {
    AnToIosContext& context = GetAnToIosContext();
    if (!context.outputStage || finalPath.empty()) return finalPath;
    auto known = context.workingPaths.find(finalPath);
    if (known != context.workingPaths.end()) return known->second;
    const std::string working = context.outputStage->Stage(finalPath);
    context.workingPaths.emplace(finalPath, working);
    return working;
}

void AnForgetWorkingPath(const std::string& finalPath) {
    AnToIosContext& context = GetAnToIosContext();
    // erase returns 0 for a path that was not handed out, so Unstage is not called for it.
    if (!context.outputStage || !context.workingPaths.erase(finalPath)) return;
    context.outputStage->Unstage(finalPath);
}
