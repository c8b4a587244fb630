# The prompt host (Windows only): the module's prompt dialogs, their
# resources and the localisation they call, in a program of their own that
# tests/gui/prompts_test.sh drives under Wine. The resources' include path
# finds prompts.rc and resource_ids.h.
enable_language(RC)
add_executable(prompt_host WIN32
  ${CMAKE_CURRENT_LIST_DIR}/prompt_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompt_host.rc
  ${PROJECT_SOURCE_DIR}/frontend/gui/prompts.cpp
  ${PROJECT_SOURCE_DIR}/frontend/gui/localise.cpp)
target_include_directories(prompt_host PRIVATE ${PROJECT_SOURCE_DIR})
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/prompt_host.rc APPEND PROPERTY
  INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/resources)
target_link_libraries(prompt_host PRIVATE kestrin_frontend kestrin_engine comdlg32 shell32 user32)
