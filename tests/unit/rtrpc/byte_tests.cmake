# The client's byte-level tests: one list for the host build and for the MIPS test build (mips/).
set(RTRPC_BYTE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/transport_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue_modules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/daemon_operations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rt_log_test.cpp
)
