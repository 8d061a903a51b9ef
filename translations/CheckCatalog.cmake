# cmake -DLUPDATE=... -DCATALOG=... -DSOURCES_FILE=... -DWORK=... -P CheckCatalog.cmake
# Runs lupdate over the windows' sources into a copy of the catalog and fails
# when a text of the windows has no English there yet.
file(STRINGS ${SOURCES_FILE} sources)
file(MAKE_DIRECTORY ${WORK})
configure_file(${CATALOG} ${WORK}/catalog.ts COPYONLY)
execute_process(COMMAND ${LUPDATE} ${sources} -ts ${WORK}/catalog.ts -no-obsolete -locations none
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lupdate failed:\n${output}")
endif()
file(READ ${WORK}/catalog.ts text)
string(REGEX MATCHALL
       "<source>([^<]|<byte value=\"x[0-9a-f]+\"/>)*</source>[ \n]*<translation type=\"unfinished\""
       missing "${text}")
if(missing OR text MATCHES "type=\"unfinished\"")
  string(REGEX REPLACE "[ \n]*<translation type=\"unfinished\"" "" missing "${missing}")
  string(REPLACE ";" "\n" missing "${missing}")
  message(FATAL_ERROR "Texts without English in ${CATALOG} "
          "(cmake --build build --target update_translations, then translate them):\n${missing}")
endif()
message(STATUS "every text of the windows has its English")
