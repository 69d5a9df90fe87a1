// The statement list of the Android LINE store naver_line as the Android
// writer creates it: 23 tables with their indexes, in byte order of the table
// names. The writer fills chat, contacts, groups, membership and
// chat_history; the others stay empty, as the app expects to find them. The
// list holds no PRAGMA: the writer sets the text encoding before it.
#pragma once

#include "custom_src/line/LineSchema.h"

const LineSchemaList& AndroidLineSchema();
