# The dsaport host tests: one list for the host build (sanitizers) and the MIPS build under qemu-mips.
# Each entry is a test program; its cases are the KT_CASE lines of its source.
set(KERNEL_TEST_SUPPORT
  ${CMAKE_CURRENT_LIST_DIR}/harness.c
  ${CMAKE_CURRENT_LIST_DIR}/dsaport_fixture.c
)
set(KERNEL_TESTS
  printk_test
  lifecycle_test
  setup_test
  lbd_test
  bridge_test
  port_test
  ip_trap_test
  genl_test
  ptp_test
  context_test
  lifetime_test
  stand_in_test
  lock_order_test
)
# The tests that build netlink requests.
set(KERNEL_GENL_TESTS genl_test context_test lifetime_test lock_order_test)

# kernel_test_cases(<var> <source>): the case names of a test source.
function(kernel_test_cases var source)
  file(STRINGS ${source} lines REGEX "^KT_CASE\\(")
  set(cases)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^KT_CASE\\(([a-z0-9_]+)\\).*" "\\1" name "${line}")
    list(APPEND cases ${name})
  endforeach()
  set(${var} ${cases} PARENT_SCOPE)
endfunction()
