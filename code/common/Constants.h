// Fixed names, backup file ids, table names and keys shared across the library.
// Each is a namespace-scope constant with internal linkage; every unit that includes
// this header holds its own copy, and no value depends on another unit.
//
// A backup file id is the SHA-1, as 40 lower-case hex digits, of the file's backup
// domain, "-" and its relative path; the stored files of an iOS backup are named by it.
#pragma once

#include "common/PathSeparator.h"

// WhatsApp's ChatStorage.sqlite: AppDomainGroup-group.net.whatsapp.WhatsApp.shared-ChatStorage.sqlite
constexpr char kWhatsappChatStorageFileId[] = "7c7fba66680ef796b916b067077cc246adacf01d";
// WhatsApp's ContactsV2.sqlite: AppDomainGroup-group.net.whatsapp.WhatsApp.shared-ContactsV2.sqlite
constexpr char kWhatsappContactsFileId[] = "b8548dc30aa1030df0ce18ef08b882cf7ab5212f";
// The manifest of an iOS backup.
constexpr char kManifestDbName[] = "Manifest.db";
// The Android WhatsApp message store.
constexpr char kMsgstoreDbName[] = "msgstore.db";
// WhatsApp's media root on the Android device.
constexpr char kAndroidWhatsappRoot[] = "/sdcard/WhatsApp/";
// The iOS SMS store: HomeDomain-Library/SMS/sms.db
constexpr char kSmsDbFileId[] = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
// WhatsApp's call-history archive calls.log (shared app group).
constexpr char kWhatsappCallsLogFileId[] = "8c8d5e73e785f7253e060cfe9ffcf8b8d424a299";
// WhatsApp's call-history archive calls.backup.log (shared app group).
constexpr char kWhatsappCallsBackupLogFileId[] = "a6a66aff378ee034ade25bd3885408a0488469cc";
// WhatsApp Business's calls.log: AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared-calls.log
constexpr char kBusinessCallsLogFileId[] = "aa5dc1fdf32e98de25f38029160973f63b4def9d";
// WhatsApp Business's ChatStorage.sqlite (its shared app group).
constexpr char kBusinessChatStorageFileId[] = "724bd3b98b18518b455a87c1f3ac3a0d189c4466";
// WhatsApp Business's labels store; the id is fixed by its value alone.
constexpr char kBusinessLabelsFileId[] = "51b069ef8359225fe560fe3cb4807212e6641cfd";
// WhatsApp Business's media root on the Android device (the name holds a space).
constexpr char kAndroidBusinessRoot[] = "/sdcard/WhatsApp Business/";

// WhatsApp Business's ContactsV2.sqlite (its shared app group).
constexpr char kBusinessContactsFileId[] = "d7246a707f51ddf8b17ee2dddabd9e0a4da5c552";

// Backup domains of the two WhatsApp editions' shared app groups.
constexpr char kWhatsappSharedDomain[] = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
constexpr char kBusinessSharedDomain[] = "AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared";
// The Android stickers store, listed beside msgstore.db by the Android-to-Android path.
constexpr char kAnStickersDbName[] = "stickers.db";

// JIDs: "user@server". The server names below are the ones the real stores hold
// (msgstore.db `jid.server`, ChatStorage.sqlite ZCONTACTJID).
// Server of person (user) JIDs, e.g. "15551234567@s.whatsapp.net".
constexpr char kUserJidServer[] = "s.whatsapp.net";
constexpr char kUserJidSuffix[] = "@s.whatsapp.net";
// Server of group JIDs, e.g. "120363023356659014@g.us".
constexpr char kGroupJidServer[] = "g.us";
constexpr char kGroupJidSuffix[] = "@g.us";
// Server of broadcast lists and of the status feed.
constexpr char kBroadcastJidServer[] = "broadcast";
constexpr char kBroadcastJidSuffix[] = "@broadcast";
// The status feed's chat, which no conversion carries over.
constexpr char kStatusBroadcastJid[] = "status@broadcast";
// Server of hidden-number (linked id) JIDs.
constexpr char kLidJidServer[] = "lid";
// Server of channel JIDs.
constexpr char kNewsletterJidServer[] = "newsletter";
// What a device JID holds before the user server suffix: "<number>.0:0@s.whatsapp.net".
constexpr char kDeviceJidMarker[] = ".0:0";

// Android message store tables.
constexpr char kAnTableChat[] = "chat";
constexpr char kAnTableChatList[] = "chat_list";
constexpr char kAnTableJid[] = "jid";
constexpr char kAnTableMessages[] = "messages";
constexpr char kAnTableMessage[] = "message";
constexpr char kAnTableMessageMedia[] = "message_media";
constexpr char kAnTableMessageTemplate[] = "message_template";
constexpr char kAnTableMessageQuoted[] = "message_quoted";
constexpr char kAnTableMessagesQuotes[] = "messages_quotes";
constexpr char kAnTableMessageThumbnail[] = "message_thumbnail";
constexpr char kAnTableMessageThumbnails[] = "message_thumbnails";
constexpr char kAnTableMessageSystemChatParticipant[] = "message_system_chat_participant";
constexpr char kAnTableGroupParticipants[] = "group_participants";
constexpr char kAnTableGroupParticipantUser[] = "group_participant_user";
constexpr char kAnTableGroupParticipantsHistory[] = "group_participants_history";
constexpr char kAnTableGroupPastParticipantUser[] = "group_past_participant_user";
constexpr char kAnTableMissedCallLogs[] = "missed_call_logs";
constexpr char kAnTableCallLog[] = "call_log";
constexpr char kAnTableWaContacts[] = "wa_contacts";
constexpr char kAnTableSettings[] = "settings";
constexpr char kAnTableLabels[] = "labels";
constexpr char kAnTableLabeledJid[] = "labeled_jid";
constexpr char kAnTableLabeledJids[] = "labeled_jids";

// iOS Core Data store tables.
constexpr char kIosTableChatSession[] = "ZWACHATSESSION";
constexpr char kIosTableMessage[] = "ZWAMESSAGE";
constexpr char kIosTableGroupInfo[] = "ZWAGROUPINFO";
constexpr char kIosTableGroupMember[] = "ZWAGROUPMEMBER";
constexpr char kIosTableMediaItem[] = "ZWAMEDIAITEM";
constexpr char kIosTablePrimaryKey[] = "Z_PRIMARYKEY";
constexpr char kIosTableProfilePictureItem[] = "ZWAPROFILEPICTUREITEM";
constexpr char kIosTableAddressBookContact[] = "ZWAADDRESSBOOKCONTACT";

// Contact cards inside a contact message's text; several cards held in one text are
// separated by kVCardSeparator.
constexpr char kVCardBegin[] = "BEGIN:VCARD";
constexpr char kVCardEnd[] = "END:VCARD";
constexpr char kVCardSeparator[] = "_$!<VCard-Separator>!$_";
// Folder prefix of the iOS WhatsApp media paths.
constexpr char kIosMessageFolder[] = "Message/";
