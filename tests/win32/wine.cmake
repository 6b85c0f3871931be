# The Windows build's tests run under Wine: ctest starts every Windows executable through
# run-under-wine (the cross-compiling emulator), with one 32-bit prefix in the build tree.
# The wine fixture creates the prefix once and keeps a wineserver up for the whole run, then
# stops it.
set(SEPSWAP_WINE_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run-under-wine)
set(SEPSWAP_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SEPSWAP_WINE_RUNNER} --prefix ${SEPSWAP_WINEPREFIX})

add_test(NAME wine_start COMMAND ${SEPSWAP_WINE_RUNNER} --prefix ${SEPSWAP_WINEPREFIX} --start)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
add_test(NAME wine_stop COMMAND ${SEPSWAP_WINE_RUNNER} --prefix ${SEPSWAP_WINEPREFIX} --stop)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# sepswap_add_wine_test(name command...): a test that runs a Windows executable target under
# Wine, after the prefix exists.
function(sepswap_add_wine_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endfunction()
