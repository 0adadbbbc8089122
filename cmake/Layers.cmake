# The layers of the program, checked by the build.
#
# marlock_layers(FOLDER TARGET ...) names, for every folder of src/, the
# target built from it. For each library it then
#  - links the whole library, every object of it, into an executable of its
#    own with nothing but the libraries it declares: a library that uses one
#    it does not declare fails to link, whatever the tests happen to call;
#  - writes the folders that the target may include (its own and those of
#    every library it links, directly or through another) to layers.txt, for
#    the test "layers", which fails on an include of any other folder and on
#    a folder of src/ that is not named here.
function(marlock_layers)
  set(pairs ${ARGN})
  set(folders "")
  while(pairs)
    list(POP_FRONT pairs folder target)
    list(APPEND folders ${folder})
    set(target_of_${target} ${folder})
    set(folder_target_${folder} ${target})
  endwhile()

  set(lines "")
  foreach(folder ${folders})
    set(target ${folder_target_${folder}})
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "STATIC_LIBRARY")
      add_executable(${target}_links ${CMAKE_SOURCE_DIR}/cmake/link_check_main.cpp)
      target_link_libraries(${target}_links PRIVATE -Wl,--whole-archive ${target} -Wl,--no-whole-archive)
    endif()
    # The folders reachable through the target's links.
    set(allowed ${folder})
    set(pending ${target})
    set(seen "")
    while(pending)
      list(POP_FRONT pending current)
      if(current IN_LIST seen OR NOT TARGET ${current})
        continue()
      endif()
      list(APPEND seen ${current})
      get_target_property(links ${current} LINK_LIBRARIES)
      if(links)
        foreach(link ${links})
          if(DEFINED target_of_${link})
            list(APPEND allowed ${target_of_${link}})
            list(APPEND pending ${link})
          endif()
        endforeach()
      endif()
    endwhile()
    list(REMOVE_DUPLICATES allowed)
    list(JOIN allowed " " allowed_text)
    string(APPEND lines "${folder}: ${allowed_text}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${lines}")
endfunction()
