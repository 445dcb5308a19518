# cmake -DBUILD_DIR=... -DPREFIX=... -P install_tree.cmake
# Installs the build tree into an emptied PREFIX, so that the tree holds
# exactly what `cmake --install` installs now, and nothing an earlier layout
# left there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed")
endif()
