# Writes the stand-in welcome movies and their scripts into a folder:
#   cmake -DMIRSWF=<mirswf> -DSOURCE=<this folder> -DOUT=<folder> -P make_movies.cmake
foreach(var MIRSWF SOURCE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_movies.cmake needs -D${var}=...")
  endif()
endforeach()

file(MAKE_DIRECTORY "${OUT}")

function(make_movie name width height background)
  execute_process(
    COMMAND "${MIRSWF}" "${OUT}/${name}" ${width} ${height} --rate 12 --frames 24 --background ${background}
            --compressed
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "mirswf could not write ${OUT}/${name}")
  endif()
  set(text "")
  foreach(part IN LISTS ARGN)
    file(READ "${SOURCE}/${part}" piece)
    string(APPEND text "${piece}")
  endforeach()
  file(WRITE "${OUT}/${name}.script" "${text}")
endfunction()

make_movie(WelcomeScreenContainer.swf 700 450 1E2A38 container_common.script container_pods.script)
make_movie(WelcomeScreenContainerPreAnnounce.swf 700 450 1E2A38 container_common.script
           container_preannounce.script)
make_movie(PodPlayer.swf 400 236 24364A pod_player.script)
