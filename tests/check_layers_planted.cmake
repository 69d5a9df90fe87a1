# check_layers.cmake against planted files: a tree of code/ holding one small
# file per case, each either kept by the rules or refused with its own line.
# Run as: cmake -DCHECK=<check_layers.cmake> -DWORK_DIR=<scratch folder> -P check_layers_planted.cmake
cmake_policy(SET CMP0007 NEW)

# Each case, its parts apart by "@@": the file under code/, its one line of
# text ("%" standing for a semicolon, which would split a CMake list), and the
# problem the check reports for it (none when the file keeps the rules).
set(cases
  "custom_src/line/Walk.cpp@@    while (statement.Step() == SQLITE_ROW) {}@@custom_src/line/Walk.cpp:1: SQLite's SQLITE_ROW outside code/common"
  "custom_src/legacy_ios2an/Step.cpp@@    if (update.Step() != SQLITE_DONE) return 1306%@@custom_src/legacy_ios2an/Step.cpp:1: SQLite's SQLITE_DONE outside code/common"
  "custom_src/Bind.cpp@@    statement.BindTextWithDestructor(1, jid, SQLITE_TRANSIENT)%@@custom_src/Bind.cpp:1: SQLite's SQLITE_TRANSIENT outside code/common"
  "plist/Open.cpp@@    if (db.Open() != SQLITE_OK) return 1300%@@plist/Open.cpp:1: SQLite's SQLITE_OK outside code/common"
  "platform/Header.h@@#include <sqlite3.h>@@platform/Header.h:1: <sqlite3.h> included outside code/common"
  "custom_src/line/Quoted.h@@#include \"sqlite3.h\"@@custom_src/line/Quoted.h:1: <sqlite3.h> included outside code/common"
  "custom_src/line/Said.cpp@@    // once compared with SQLITE_ROW, now StepOutcome::kRow@@"
  "custom_src/line/Words.cpp@@    if (statement.Next() != StepOutcome::kEnd @@@@ !SqlOk(db.Close())) return 1307%@@"
  "custom_src/line/Handle.h@@struct sqlite3%@@"
  "common/Inside.cpp@@#include <sqlite3.h> // SQLITE_ROW@@"
  "custom_src/whatsapp/Kind.h@@    return step == SQLITE_DONE%@@custom_src/whatsapp/Kind.h:1: SQLite's SQLITE_DONE outside code/common"
  "custom_src/whatsapp/android/Cursor.h@@#include <sqlite3.h>@@custom_src/whatsapp/android/Cursor.h:1: <sqlite3.h> included outside code/common"
  "custom_src/merge/older/Walk.cpp@@    while (statement.Step() == SQLITE_ROW) {}@@custom_src/merge/older/Walk.cpp:1: SQLite's SQLITE_ROW outside code/common"
  "custom_src/whatsapp/ios/Reader.h@@#include <sqlite3.h>@@custom_src/whatsapp/ios/Reader.h:1: <sqlite3.h> included outside code/common"
  # The rules from before hold on the same tree.
  "custom_src/merge/Raw.cpp@@    sqlite3_step(statement)%@@custom_src/merge/Raw.cpp:1: a raw SQLite call outside code/common"
  "custom_src/line/Up.cpp@@#include \"../common/Logging.h\"@@custom_src/line/Up.cpp:1: an include through ../"
)

function(plant tree)
  file(REMOVE_RECURSE "${tree}")
  foreach(entry IN LISTS ARGN)
    string(REPLACE "@@" ";" parts "${entry}")
    list(GET parts 0 path)
    list(GET parts 1 text)
    string(REPLACE "%" ";" text "${text}")
    file(WRITE "${tree}/code/${path}" "${text}\n")
  endforeach()
endfunction()

function(run_check tree result_var output_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${tree}" -P "${CHECK}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} "${result}" PARENT_SCOPE)
  # The report as one line: CMake wraps a long message where it likes.
  string(REGEX REPLACE "[ \t\n]+" " " flat "${out}${err}")
  set(${output_var} "${flat}" PARENT_SCOPE)
endfunction()

set(failures "")
set(kept "")
foreach(entry IN LISTS cases)
  string(REPLACE "@@" ";" parts "${entry}")
  list(LENGTH parts count)
  if(count LESS 3)
    list(APPEND kept "${entry}")
  else()
    list(GET parts 2 problem)
    if(problem STREQUAL "")
      list(APPEND kept "${entry}")
    endif()
  endif()
endforeach()

# The files that keep the rules pass together.
plant("${WORK_DIR}/kept" ${kept})
run_check("${WORK_DIR}/kept" result output)
if(NOT result EQUAL 0)
  string(APPEND failures "the files that keep the rules were refused:\n${output}\n")
endif()

# With every file planted, each refused one is named with its problem, and no
# other file is.
plant("${WORK_DIR}/all" ${cases})
run_check("${WORK_DIR}/all" result output)
if(result EQUAL 0)
  string(APPEND failures "the planted files passed the check\n")
endif()
foreach(entry IN LISTS cases)
  string(REPLACE "@@" ";" parts "${entry}")
  list(GET parts 0 path)
  list(LENGTH parts count)
  set(problem "")
  if(count GREATER 2)
    list(GET parts 2 problem)
  endif()
  string(FIND "${output}" "${path}:" named)
  if(problem STREQUAL "")
    if(named GREATER -1)
      string(APPEND failures "${path} keeps the rules but was named\n")
    endif()
  else()
    string(FIND "${output}" "${problem}" found)
    if(found EQUAL -1)
      string(APPEND failures "${path} was not refused with \"${problem}\"\n")
    endif()
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  message(FATAL_ERROR "layer check on planted files:\n${failures}\nits output:\n${output}")
endif()
message(STATUS "layer check refuses the planted files and keeps the rest")
