# Runs `npm ci` on the build's copy of web/:
#   cmake -DNPM=npm -DSOURCE=web -DCOPY=build/web -P fetch.cmake
# A fetch that fails (no network, a registry that cannot be reached or trusted) leaves a
# build without the zoom view, with a warning; nothing else of the build depends on it.
# The stamp build/web/fetched.stamp is touched either way.
file(MAKE_DIRECTORY ${COPY})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${COPY})
execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${COPY} RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${COPY}/node_modules)
  string(STRIP "${output}" output)
  message(WARNING "npm ci failed (${status}): this build has no zoom view, and its tests "
                  "are skipped.\n${output}")
endif()
file(TOUCH ${COPY}/fetched.stamp)
