file(GLOB left "${DIR}/IMG-*.tmp")
if(left)
  message(FATAL_ERROR "temporary image files left behind: ${left}")
endif()
