# QIV_SANITIZE=address builds with ASan+UBSan, QIV_SANITIZE=thread with TSan. Every finding
# ends the process, so a test that meets undefined behaviour fails.
if(QIV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(QIV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-sanitize-recover=all)
  add_link_options(-fsanitize=thread -fno-sanitize-recover=all)
elseif(NOT QIV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QIV_SANITIZE must be empty, address or thread")
endif()
