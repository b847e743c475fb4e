# Writes the page the floor program and chromium --app show: the application's joined index.html with the
# one-line stand-in bridge (stand_in_bridge.js) as the first script of its head, and its icon beside it.
#   cmake -DPAGE=<joined index.html> -DBRIDGE=<stand_in_bridge.js> -DOUTPUT=<folder> -P stand_in_page.cmake
file(READ ${PAGE} page)
file(READ ${BRIDGE} bridge)
string(FIND "${page}" "<head>" head)
if(head EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no <head>")
endif()
math(EXPR after "${head} + 6")
string(SUBSTRING "${page}" 0 ${after} before)
string(SUBSTRING "${page}" ${after} -1 rest)
file(WRITE ${OUTPUT}/index.html "${before}\n<script>${bridge}</script>${rest}")
get_filename_component(page_folder ${PAGE} DIRECTORY)
file(COPY ${page_folder}/icon.png DESTINATION ${OUTPUT})
