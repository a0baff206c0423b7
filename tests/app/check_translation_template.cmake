# Checks the translation template the build writes: the screens' strings are in it, each under
# the context tr() looks it up in at run time (the class's full name).
file(READ "${TEMPLATE}" template)
set(expected
    "lumenor::ui::RescueHomeView|Rescue Entire Device…"
    "lumenor::ui::TrackBrowser|Search titles, artists and albums (Ctrl+F)"
    "lumenor::ui::TrackTableModel|Missing on the iPod: the database names a file that is not there."
    "lumenor::ui::ModelChooser|Choose the iPod model"
    "lumenor::ui::ControlsBlock|Read Catalog"
    "lumenor::ui::RescueReviewSheet|Keep damaged copies"
    "lumenor::ui::RescueReceiptView|Show in Files"
    "lumenor::ui::Texts|%1 songs"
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
