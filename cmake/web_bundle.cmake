# The page's folder as it is served: the page's own files, the web app's icons cut from the
# show's art by the asset tool, the service worker with the content key and digests of every file
# it caches, and beside each text or WebAssembly file its precompressed copies (.gz, and .br
# where brotli is given). Run as a script:
#   cmake -DSRC=host/web -DOUT=build/wasm/web -DASSET_TOOL=... -DDAT=... -DGZIP=... -DVERSION_FILE=...
#         [-DBROTLI=...] -P web_bundle.cmake
# The page's footer gets the build's version (VERSION_FILE, from cmake/version.cmake).
foreach(v SRC OUT ASSET_TOOL DAT GZIP VERSION_FILE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "web_bundle.cmake needs -D${v}=")
  endif()
endforeach()

foreach(f page.js picture.js manifest.webmanifest)
  configure_file(${SRC}/${f} ${OUT}/${f} COPYONLY)
endforeach()
file(STRINGS ${VERSION_FILE} version LIMIT_COUNT 1)
file(READ ${SRC}/index.html page)
string(REPLACE "@NL_VERSION@" "${version}" page "${page}")
file(WRITE ${OUT}/index.html.new "${page}")
file(COPY_FILE ${OUT}/index.html.new ${OUT}/index.html ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}/index.html.new)
foreach(size 32 192 512)
  execute_process(COMMAND ${ASSET_TOOL} icon ${DAT} ${size} ${OUT}/icon-${size}.png RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the asset tool could not make the ${size}-pixel icon")
  endif()
endforeach()

# What the service worker caches, with each file's SHA-256: it keeps only files of this build.
# (The large icon is fetched by the browser when the app is installed, not by every visit.)
set(cached index.html page.js picture.js manifest.webmanifest icon-32.png icon-192.png
    neonlagoon-jspi.js neonlagoon-jspi.wasm neonlagoon.js neonlagoon.wasm)
set(files "")
set(all "")
foreach(f ${cached})
  if(NOT EXISTS ${OUT}/${f})
    message(FATAL_ERROR "${OUT}/${f} is missing")
  endif()
  file(SHA256 ${OUT}/${f} digest)
  string(APPEND files "  '${f}': '${digest}',\n")
  string(APPEND all "${f} ${digest}\n")
endforeach()
string(SHA256 build "${all}")
string(SUBSTRING ${build} 0 16 build)
file(READ ${SRC}/sw.js worker)
string(REPLACE "'@BUILD@'" "'${build}'" worker "${worker}")
string(REPLACE "  // @FILES@\n" "${files}" worker "${worker}")
file(WRITE ${OUT}/sw.js.new "${worker}")
file(COPY_FILE ${OUT}/sw.js.new ${OUT}/sw.js ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}/sw.js.new)

# Precompressed copies, made anew when their file is newer (gzip -n: the same bytes each time).
foreach(f ${cached} sw.js)
  if(f MATCHES "\\.png$")
    continue()  # already compressed
  endif()
  if(NOT EXISTS ${OUT}/${f}.gz OR ${OUT}/${f} IS_NEWER_THAN ${OUT}/${f}.gz)
    execute_process(COMMAND ${GZIP} -9 -n -c ${OUT}/${f} OUTPUT_FILE ${OUT}/${f}.gz RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${f}")
    endif()
  endif()
  if(BROTLI)
    if(NOT EXISTS ${OUT}/${f}.br OR ${OUT}/${f} IS_NEWER_THAN ${OUT}/${f}.br)
      execute_process(COMMAND ${BROTLI} -q 11 -f -o ${OUT}/${f}.br ${OUT}/${f} RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "brotli failed on ${f}")
      endif()
    endif()
  else()
    file(REMOVE ${OUT}/${f}.br)
  endif()
endforeach()
