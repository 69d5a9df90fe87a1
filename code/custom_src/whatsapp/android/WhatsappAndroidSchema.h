// The statement lists that create an empty Android msgstore.db: the PRAGMAs
// first, then the tables and unique indexes of both the legacy ("messages",
// "chat_list") and the newer ("jid", "chat", "message", ...) schema, so the
// app on the target phone can open the store whichever version it runs.
#pragma once

#include <string>
#include <vector>

namespace WhatsappAndroidSchema {

// The WhatsApp list (42 statements).
const std::vector<std::string>& Statements();
// The WhatsApp Business list (43 statements): "labels" has "sort_id" and the
// table "labeled_jid" follows "message_system_chat_participant".
const std::vector<std::string>& BusinessStatements();
// One of the two by flavour.
const std::vector<std::string>& StatementsFor(bool business);

}  // namespace WhatsappAndroidSchema
