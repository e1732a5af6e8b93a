# The run path of an installed program, exactly as written, in the build tree and installed.
#
# For a target it installs, CMake links the build tree's run path with one colon more (an
# empty entry, room for rewriting it at install time), and the loader takes an empty entry
# for the current directory: a library planted where a build-tree program is started from
# would be loaded. So such a program keeps its build run path as it is installed too
# (CMake's install step has nothing to rewrite), the colon is taken off after the link, and
# the install sets the installed run path, $ORIGIN/../lib/quillpod, itself.

# Room for the installed run path where the build's is shorter: "/." entries mean the same
# directory to the loader.
set(QP_BUILD_RUN_PATH "${CMAKE_BUILD_RPATH}")
string(LENGTH "${CMAKE_INSTALL_RPATH}" _qp_install_length)
string(LENGTH "${QP_BUILD_RUN_PATH}" _qp_build_length)
while(_qp_build_length LESS _qp_install_length)
  string(APPEND QP_BUILD_RUN_PATH "/.")
  string(LENGTH "${QP_BUILD_RUN_PATH}" _qp_build_length)
endwhile()

# quillpod_exact_run_path(TARGET): for an executable installed to the bindir; after its
# install(TARGETS), quillpod_install_run_path(TARGET).
function(quillpod_exact_run_path target)
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${QP_BUILD_RUN_PATH}" INSTALL_RPATH "${QP_BUILD_RUN_PATH}")
  add_custom_command(
    TARGET ${target}
    POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> "-DOLD=${QP_BUILD_RUN_PATH}:" "-DNEW=${QP_BUILD_RUN_PATH}"
            -P ${CMAKE_SOURCE_DIR}/cmake/ChangeRunPath.cmake
    VERBATIM)
endfunction()

function(quillpod_install_run_path target)
  install(
    CODE "file(RPATH_CHANGE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
                            OLD_RPATH \"${QP_BUILD_RUN_PATH}\" NEW_RPATH \"${CMAKE_INSTALL_RPATH}\")")
endfunction()
