# The host's floors, checked from the sources' own includes (cmake -DSOURCE_DIR=<repository> -P QmLayering.cmake).
# An include only goes down or stays on its floor:
#   5  src/          the program: main.cpp, the composition, the command list, the GtkApplication
#   4  desktop/      the GTK and WebKitGTK adapters
#   3  modules/      the application modules, display-free
#   2  vault-core/   and http-bridge/: libraries, each usable alone (neither includes the other)
#   1  shell/core/   the framework
# Below the desktop no file includes GTK, GDK, WebKitGTK or the desktop's system libraries. Tests are left out: a
# module's test may run the whole composition. Fails naming every include that breaks a rule.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "QmLayering.cmake: SOURCE_DIR is not set")
endif()

set(floor_names src desktop modules vault-core http-bridge shell/core)
set(floor_of_src 5)
set(floor_of_desktop 4)
set(floor_of_modules 3)
set(floor_of_vault-core 2)
set(floor_of_http-bridge 2)
set(floor_of_shell/core 1)
# Headers that only the desktop and the program may include: the display and the desktop's system services.
set(display_headers "gtk/" "gdk/" "webkit2/" "webkit/" "libsoup/" "libayatana-appindicator/" "keybinder.h"
  "libnotify/" "X11/")

# The floor folder a path (relative to SOURCE_DIR) stands in, or "" when it stands in none.
function(qm_floor_folder path out)
  set(found "")
  foreach(name IN LISTS floor_names)
    string(LENGTH "${name}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${name}/")
      set(found ${name})
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(faults "")
foreach(folder IN LISTS floor_names)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.h
    ${SOURCE_DIR}/${folder}/*.in)
  foreach(source IN LISTS sources)
    if(source MATCHES "/tests/|/third_party/|/bench/")
      continue()
    endif()
    # A file of shell/core also starts with shell/: take the longest folder that holds it.
    qm_floor_folder("${source}" home)
    if(NOT home STREQUAL folder)
      continue()
    endif()
    set(home_floor ${floor_of_${home}})
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" target "${line}")
      if(line MATCHES "include[ \t]*<")
        if(home_floor LESS 4)
          foreach(display IN LISTS display_headers)
            string(FIND "${target}" "${display}" at)
            if(at EQUAL 0)
              string(APPEND faults "  ${source}: includes <${target}>, a display header below the desktop\n")
            endif()
          endforeach()
        endif()
        continue()
      endif()
      qm_floor_folder("${target}" there)
      if(there STREQUAL "")
        continue()
      endif()
      set(there_floor ${floor_of_${there}})
      if(there_floor GREATER home_floor)
        string(APPEND faults "  ${source}: includes \"${target}\", from ${home} (floor ${home_floor}) up to ${there} (floor ${there_floor})\n")
      elseif(there_floor EQUAL home_floor AND NOT there STREQUAL home)
        string(APPEND faults "  ${source}: includes \"${target}\", a library beside its own (${home} and ${there} stand alone)\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "An include goes up a floor or across the libraries:\n${faults}")
endif()
message(STATUS "Every include of the host goes down a floor or stays on its own.")
