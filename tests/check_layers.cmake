# The layer rules of the code folders, checked on the sources themselves:
# - SQLite is reached through the wrapper classes of code/common only, and the
#   raw handle stays behind them: outside code/common no wrapper's Handle() is
#   taken, and a raw connection is taken only by the raw-handle forms kept for
#   callers that hold nothing else, each of which lends it to a
#   BorrowedConnection and calls its wrapper form;
# - includes are written from code/, never with "../";
# - common, plist and platform include nothing of custom_src;
# - sms and line use the foundation alone, merge and the legacy converters the
#   WhatsApp core; no subsystem folder includes another's files otherwise;
# - the WhatsApp converter and parser class headers are included inside
#   custom_src/whatsapp only: what other folders share of them is in small
#   rule headers beside them;
# - SQLite's outcomes are the library's outside code/common (common/SqlOutcome.h:
#   Next() and StepOutcome, SqlOk, KindOfFailure, BoundBytes; row walks through
#   ForEachRow): a file outside code/common names no SQLITE_ constant and
#   includes no <sqlite3.h> (a raw-handle form declares the handle type with
#   "struct sqlite3;"). The file's own text is read: common's headers may
#   include SQLite's, for the column readers defined in them.
# Run as: cmake -DSOURCE_DIR=<project> -P check_layers.cmake
set(code "${SOURCE_DIR}/code")
set(raw_handle_forms "QueryDatabase|GetAnMessages|GetAnMissedCall|GetAnGroupParticipantsHistory|SearchDataFromFtsContent|ParseAnMessageFields|InsertAddressBookContacts|InsertGroupMembersChanges|InsertProfilePictureItems|InsertProfilePushNames|InsertGroupInfo|InsertMessageInfo|InsertVCardMention|InsertMediaItem|UpdateChatGroupInfo|UpdateChatLastMessage|UpdateMediaItemMessage|UpdateMessageMessageInfo|ResetChatRemoved|GetGroupMemberKey|HasProfilePictureItem|QueryFirstInt|ExecuteStatement|UpdateAddressBookContactMaxKey|UpdateEntityMaxKeys")
file(GLOB_RECURSE sources "${code}/*.h" "${code}/*.cpp")
set(problems "")
foreach(file IN LISTS sources)
  file(RELATIVE_PATH rel "${code}" "${file}")
  file(STRINGS "${file}" lines)
  set(sqlite_words TRUE)
  if(rel MATCHES "^common/")
    set(sqlite_words FALSE)
  endif()
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(sqlite_words AND NOT line MATCHES "^[ \t]*//" AND line MATCHES "(^|[^A-Za-z0-9_])(SQLITE_[A-Z0-9_]+)")
      string(APPEND problems "${rel}:${number}: SQLite's ${CMAKE_MATCH_2} outside code/common (its outcomes are the library's: common/SqlOutcome.h)\n")
    endif()
    if(sqlite_words AND line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]sqlite3\\.h[>\"]")
      string(APPEND problems "${rel}:${number}: <sqlite3.h> included outside code/common\n")
    endif()
    if(NOT rel MATCHES "^common/" AND NOT line MATCHES "^[ \t]*//" AND line MATCHES "(^|[^A-Za-z0-9_])sqlite3_[a-z0-9_]+[ \t]*\\(")
      string(APPEND problems "${rel}:${number}: a raw SQLite call outside code/common\n")
    endif()
    if(NOT rel MATCHES "^common/" AND NOT line MATCHES "^[ \t]*//" AND line MATCHES "[.>]Handle[ \t]*\\(")
      string(APPEND problems "${rel}:${number}: a raw handle taken from a wrapper outside code/common\n")
    endif()
    if(NOT rel MATCHES "^common/" AND NOT line MATCHES "^[ \t]*//" AND line MATCHES "(^|[^A-Za-z0-9_])sqlite3[ \t]*\\*"
       AND NOT line MATCHES "^(uint32_t|bool) (${raw_handle_forms})\\([^)]*sqlite3\\* [a-z]+[,)]")
      string(APPEND problems "${rel}:${number}: a raw connection outside code/common, not in a raw-handle form\n")
    endif()
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\"")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "^\\.\\./")
        string(APPEND problems "${rel}:${number}: an include through ../\n")
      endif()
      if(rel MATCHES "^(common|plist|platform)/" AND target MATCHES "^custom_src/")
        string(APPEND problems "${rel}:${number}: the foundation includes ${target}\n")
      endif()
      if(rel MATCHES "^custom_src/(sms|line)/" AND target MATCHES "^custom_src/[a-z_0-9]+/")
        string(REGEX MATCH "^custom_src/[a-z_0-9]+" own "${rel}")
        if(NOT target MATCHES "^${own}/")
          string(APPEND problems "${rel}:${number}: ${own} includes another subsystem's ${target}\n")
        endif()
      endif()
      if(rel MATCHES "^custom_src/(merge|legacy_an2ios|legacy_ios2an)/" AND target MATCHES "^custom_src/[a-z_0-9]+/")
        string(REGEX MATCH "^custom_src/[a-z_0-9]+" own "${rel}")
        if(NOT target MATCHES "^${own}/" AND NOT target MATCHES "^custom_src/whatsapp/")
          string(APPEND problems "${rel}:${number}: ${own} includes ${target} (only the WhatsApp core is shared)\n")
        endif()
      endif()
      if(NOT rel MATCHES "^custom_src/whatsapp/" AND target MATCHES "/Whatsapp(An|Ios)(Convert|Parser)Algorithm\\.h$")
        string(APPEND problems "${rel}:${number}: a converter class header ${target} outside the WhatsApp core (its shared rules are in the small rule headers)\n")
      endif()
      if(rel MATCHES "^custom_src/whatsapp/" AND target MATCHES "^custom_src/(sms|line|merge|legacy_an2ios|legacy_ios2an)/")
        string(APPEND problems "${rel}:${number}: the WhatsApp core includes ${target}\n")
      endif()
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "layer rules broken:\n${problems}")
endif()
message(STATUS "layer rules kept in ${code}")
