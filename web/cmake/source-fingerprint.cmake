# Writes a fingerprint of a source tree to STAMP, touching STAMP only when a file was added, removed or changed.
# Run at every build (cmake -P); whatever depends on STAMP rebuilds only on a real change. Unlike a configure-time
# glob, this sees new files without re-running CMake and ignores what the build itself writes into the tree.
#
#   cmake -DROOT=<dir> -DSTAMP=<file> [-DSKIP_DIRS=a;b] [-DSKIP_PATHS=src/generated] [-DEXTRA_GLOBS=<glob;...>]
#         -P source-fingerprint.cmake
#
# SKIP_DIRS are top-level folders of ROOT that are not walked at all (node_modules holds thousands of files);
# folders whose name starts with "." are skipped too. SKIP_PATHS are ROOT-relative prefixes left out.
# EXTRA_GLOBS adds files outside ROOT (absolute glob patterns).
cmake_minimum_required(VERSION 3.25)

foreach(required ROOT STAMP)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "source-fingerprint.cmake: ${required} is not set")
  endif()
endforeach()

file(GLOB top_level LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
set(files)
foreach(entry IN LISTS top_level)
  if(IS_DIRECTORY "${ROOT}/${entry}")
    if(entry IN_LIST SKIP_DIRS OR entry MATCHES "^\\.")
      continue()
    endif()
    file(GLOB_RECURSE nested LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/${entry}/*")
    list(APPEND files ${nested})
  else()
    list(APPEND files "${entry}")
  endif()
endforeach()
foreach(prefix IN LISTS SKIP_PATHS)
  list(FILTER files EXCLUDE REGEX "^${prefix}/")
endforeach()

set(absolute_files)
foreach(file IN LISTS files)
  list(APPEND absolute_files "${ROOT}/${file}")
endforeach()
foreach(pattern IN LISTS EXTRA_GLOBS)
  file(GLOB extra LIST_DIRECTORIES false "${pattern}")
  list(APPEND absolute_files ${extra})
endforeach()
list(SORT absolute_files)

set(summary "")
foreach(file IN LISTS absolute_files)
  file(SHA256 "${file}" digest)
  string(APPEND summary "${file} ${digest}\n")
endforeach()
string(SHA256 fingerprint "${summary}")

set(previous "")
if(EXISTS "${STAMP}")
  file(READ "${STAMP}" previous)
endif()
if(NOT previous STREQUAL fingerprint)
  file(WRITE "${STAMP}" "${fingerprint}")
endif()
