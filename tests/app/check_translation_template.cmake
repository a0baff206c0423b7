# Checks the translation template the build writes: the screens' strings are in it, each under
# the context tr() looks it up in at run time (the class's full name); the copy in the tree
# (IN_TREE) is the same; and every counted text (%n) has its English singular and plural in the
# English translation (ENGLISH), without which "1 songs" would show.
file(READ "${TEMPLATE}" template)
set(expected
    "lumenor::ui::RescueHomeView|Rescue Entire Device…"
    "lumenor::ui::TrackBrowser|Search titles, artists and albums (Ctrl+F)"
    "lumenor::ui::TrackTableModel|Missing on the iPod: the database names a file that is not there."
    "lumenor::ui::ModelChooser|Choose the iPod model"
    "lumenor::ui::ControlsBlock|Read Catalog"
    "lumenor::ui::RescueReviewSheet|Keep damaged copies"
    "lumenor::ui::RescueReceiptView|Show in Files"
    "lumenor::ui::Texts|%Ln songs"
    "LumenorRescueApp|Stop copying?")
foreach(entry IN LISTS expected)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 context)
    list(GET parts 1 source)
    string(FIND "${template}" "<name>${context}</name>" at)
    if(at LESS 0)
        message(FATAL_ERROR "no context ${context} in ${TEMPLATE}")
    endif()
    string(SUBSTRING "${template}" ${at} -1 rest)
    string(FIND "${rest}" "</context>" end)
    string(SUBSTRING "${rest}" 0 ${end} section)
    string(FIND "${section}" "<source>${source}</source>" found)
    if(found LESS 0)
        message(FATAL_ERROR "\"${source}\" is not in context ${context}")
    endif()
endforeach()
string(FIND "${template}" "<name>RescueHomeView</name>" unqualified)
if(NOT unqualified LESS 0)
    message(FATAL_ERROR "a context without its namespace: lupdate did not see the class")
endif()

file(READ "${IN_TREE}" in_tree)
if(NOT in_tree STREQUAL template)
    message(FATAL_ERROR "${IN_TREE} is not the template the build writes: build the target "
                        "lumenor_update_translation_template and commit the file")
endif()

file(READ "${ENGLISH}" english)
# A text's own semicolons would split CMake's lists.
string(REPLACE ";" "<semicolon>" template "${template}")
string(REPLACE ";" "<semicolon>" english "${english}")
string(REGEX MATCHALL "<message numerus=\"yes\">[^<]*<source>[^<]*</source>" counted
       "${template}")
if(NOT counted)
    message(FATAL_ERROR "no counted text in ${TEMPLATE}")
endif()
foreach(message IN LISTS counted)
    string(REGEX REPLACE ".*<source>([^<]*)</source>" "\\1" source "${message}")
    string(FIND "${english}" "<source>${source}</source>" at)
    if(at LESS 0)
        message(FATAL_ERROR "\"${source}\" has no English plural forms in ${ENGLISH}")
    endif()
    string(SUBSTRING "${english}" ${at} -1 rest)
    string(FIND "${rest}" "</message>" end)
    string(SUBSTRING "${rest}" 0 ${end} entry)
    if(entry MATCHES "<numerusform></numerusform>" OR entry MATCHES "unfinished")
        message(FATAL_ERROR "\"${source}\" lacks an English form in ${ENGLISH}")
    endif()
endforeach()
