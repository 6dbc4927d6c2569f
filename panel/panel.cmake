# The panel (qel.panel, its page and qel-panel), laid out beside the Python package it is part
# of. The page's uPlot comes from panel/node_modules, which the set-up script fills offline from
# panel/package-lock.json ("npm ci" in panel/): nothing is fetched at build or run time.
set(_qel_panel_src ${CMAKE_SOURCE_DIR}/panel)
set(_qel_uplot ${_qel_panel_src}/node_modules/uplot/dist)
if(NOT EXISTS ${_qel_uplot}/uPlot.esm.js)
  message(FATAL_ERROR "The panel's page needs uPlot in panel/node_modules, which is missing: run the "
    "set-up script's panel step, \"npm ci\" in panel/ (cd panel && npm ci), or configure with "
    "-DQEL_BUILD_PANEL=OFF to build without the panel")
endif()

set(QEL_PANEL_PY_FILES __init__.py __main__.py columns.py server.py session.py)
set(QEL_PANEL_PAGE_FILES index.html panel.css main.js frame.js plot.js)
set(_qel_panel_py_dir ${_qel_py_dir}/panel)
foreach(f IN LISTS QEL_PANEL_PY_FILES)
  configure_file(src/qel/panel/${f} ${_qel_panel_py_dir}/${f} COPYONLY)
endforeach()
foreach(f IN LISTS QEL_PANEL_PAGE_FILES)
  configure_file(${_qel_panel_src}/${f} ${_qel_panel_py_dir}/static/${f} COPYONLY)
endforeach()
foreach(f IN ITEMS uPlot.esm.js uPlot.min.css)
  configure_file(${_qel_uplot}/${f} ${_qel_panel_py_dir}/static/${f} COPYONLY)
endforeach()
configure_file(${_qel_panel_src}/node_modules/uplot/LICENSE ${_qel_panel_py_dir}/static/uPlot.LICENSE COPYONLY)

# The launcher finds the package relative to itself: build/python from build/bin, the install
# directory of the package from the installed bin/.
set(QEL_PANEL_PYTHON ${Python3_EXECUTABLE})
set(QEL_PANEL_PACKAGE_REL ../python)
configure_file(${_qel_panel_src}/qel-panel.in ${QEL_PROGRAM_OUTPUT_DIRECTORY}/qel-panel @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RELATIVE_PATH QEL_PANEL_PACKAGE_REL ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${QEL_PYTHON_INSTALL_DIR})
configure_file(${_qel_panel_src}/qel-panel.in ${CMAKE_CURRENT_BINARY_DIR}/qel-panel.install @ONLY)

list(TRANSFORM QEL_PANEL_PY_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/src/qel/panel/ OUTPUT_VARIABLE _qel_panel_py_sources)
install(FILES ${_qel_panel_py_sources} DESTINATION ${QEL_PYTHON_INSTALL_DIR}/qel/panel)
list(TRANSFORM QEL_PANEL_PAGE_FILES PREPEND ${_qel_panel_src}/ OUTPUT_VARIABLE _qel_panel_page_sources)
install(FILES ${_qel_panel_page_sources} ${_qel_uplot}/uPlot.esm.js ${_qel_uplot}/uPlot.min.css
        DESTINATION ${QEL_PYTHON_INSTALL_DIR}/qel/panel/static)
install(FILES ${_qel_panel_src}/node_modules/uplot/LICENSE DESTINATION ${QEL_PYTHON_INSTALL_DIR}/qel/panel/static
        RENAME uPlot.LICENSE)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/qel-panel.install DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME qel-panel)

if(QEL_BUILD_TESTS AND _qel_pytest EQUAL 0)
  set(_qel_panel_tests test_panel_columns test_panel_access)
  # The browser tests drive Debian's Chromium through its chromedriver with Selenium.
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import selenium"
                  RESULT_VARIABLE _qel_selenium OUTPUT_QUIET ERROR_QUIET)
  if(_qel_selenium EQUAL 0 AND EXISTS /usr/bin/chromium AND EXISTS /usr/bin/chromedriver)
    list(APPEND _qel_panel_tests test_panel_browser)
  else()
    message(STATUS "qel-panel's browser tests not registered: chromium, chromium-driver or python3-selenium is missing")
  endif()
  foreach(t IN LISTS _qel_panel_tests)
    add_test(NAME python.${t}
      COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.py)
    set_tests_properties(python.${t} PROPERTIES TIMEOUT 300
      ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python;QEL_TEST_BIN_DIR=${QEL_PROGRAM_OUTPUT_DIRECTORY};QEL_TEST_MODULE_DIR=${QEL_MODULE_OUTPUT_DIRECTORY};QEL_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endif()
install(FILES ${CMAKE_SOURCE_DIR}/docs/qel-panel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
