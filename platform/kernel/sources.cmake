# The kernel and SDK stand-ins and the dsaport module's sources and flags: one list for the host build
# here and for the MIPS test build (tests/kernel/mips).
get_filename_component(KERNEL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)

set(KERNEL_INCLUDE_DIRS
  ${CMAKE_CURRENT_LIST_DIR}/include
  ${CMAKE_CURRENT_LIST_DIR}/sdk/include
)

set(KERNEL_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/host/core.c
  ${CMAKE_CURRENT_LIST_DIR}/host/context.c
  ${CMAKE_CURRENT_LIST_DIR}/host/smp.c
  ${CMAKE_CURRENT_LIST_DIR}/host/printk.c
  ${CMAKE_CURRENT_LIST_DIR}/host/ratelimit.c
  ${CMAKE_CURRENT_LIST_DIR}/host/memory.c
  ${CMAKE_CURRENT_LIST_DIR}/host/lock.c
  ${CMAKE_CURRENT_LIST_DIR}/host/lockdep.c
  ${CMAKE_CURRENT_LIST_DIR}/host/time.c
  ${CMAKE_CURRENT_LIST_DIR}/host/workqueue.c
  ${CMAKE_CURRENT_LIST_DIR}/host/wait.c
  ${CMAKE_CURRENT_LIST_DIR}/host/platform.c
  ${CMAKE_CURRENT_LIST_DIR}/host/dsa.c
  ${CMAKE_CURRENT_LIST_DIR}/host/net.c
  ${CMAKE_CURRENT_LIST_DIR}/host/misc.c
  ${CMAKE_CURRENT_LIST_DIR}/host/genetlink.c
  ${CMAKE_CURRENT_LIST_DIR}/host/skbuff.c
  ${CMAKE_CURRENT_LIST_DIR}/host/ptp.c
  ${CMAKE_CURRENT_LIST_DIR}/sdk/fake/calls.c
  ${CMAKE_CURRENT_LIST_DIR}/sdk/fake/rtk.c
  ${CMAKE_CURRENT_LIST_DIR}/sdk/fake/nic.c
  ${CMAKE_CURRENT_LIST_DIR}/sdk/fake/bitop.c
  ${CMAKE_CURRENT_LIST_DIR}/sdk/fake/time.c
)
set(KERNEL_HOST_INCLUDE_DIRS
  ${CMAKE_CURRENT_LIST_DIR}/host
  ${CMAKE_CURRENT_LIST_DIR}/sdk/fake
)

set(DSAPORT_DIR ${KERNEL_SOURCE_ROOT}/drivers/net/switch/dsaport)
set(DSAPORT_SOURCES
  ${DSAPORT_DIR}/dsaport_drv.c
  ${DSAPORT_DIR}/dsaport_lbd.c
  ${DSAPORT_DIR}/dsaport_genl.c
  ${DSAPORT_DIR}/dsaport_ptp.c
)

# Ninja names sources relative to the build tree.
file(RELATIVE_PATH KERNEL_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${KERNEL_SOURCE_ROOT})
string(REGEX REPLACE "/$" "" KERNEL_SOURCE_FROM_BUILD "${KERNEL_SOURCE_FROM_BUILD}")

# What the kernel's own build gives a module: gnu89, its warnings as errors, __FILE__ relative to the tree.
set(DSAPORT_DEFINITIONS __KERNEL__ MODULE)
set(DSAPORT_FLAGS
  -std=gnu89
  -Wall -Wundef -Wstrict-prototypes -Wno-trigraphs -fno-strict-aliasing -fno-common -fshort-wchar
  -Werror=implicit-function-declaration -Wno-format-security -Wdeclaration-after-statement -Wvla
  -Wno-pointer-sign -Werror=incompatible-pointer-types -Werror=designated-init -Wmissing-prototypes
  -Wno-unused-parameter -Wno-sign-compare -Wno-missing-field-initializers
  -Werror
  -fmacro-prefix-map=${KERNEL_SOURCE_ROOT}/=
  -fmacro-prefix-map=${KERNEL_SOURCE_FROM_BUILD}/=
)
# The stand-in is host C that includes the kernel's headers.
set(KERNEL_HOST_FLAGS -std=gnu11 -Wno-unused-parameter -Wno-sign-compare)

# kernel_libraries(): the stand-in library kernel_host and the module library dsaport built from the lists
# above. ccache's path rewriting would change the module's __FILE__ in its SDK error reports.
macro(kernel_libraries)
  find_package(Threads REQUIRED)
  add_library(kernel_host STATIC ${KERNEL_HOST_SOURCES})
  # interleaved work runs on a thread of its own, so that it can wait for the context under test
  target_link_libraries(kernel_host PUBLIC Threads::Threads)
  target_include_directories(kernel_host PUBLIC ${KERNEL_INCLUDE_DIRS} ${KERNEL_HOST_INCLUDE_DIRS})
  target_compile_definitions(kernel_host PUBLIC __KERNEL__)
  target_compile_options(kernel_host PRIVATE ${KERNEL_HOST_FLAGS})

  add_library(dsaport STATIC ${DSAPORT_SOURCES})
  target_include_directories(dsaport PRIVATE ${KERNEL_INCLUDE_DIRS})
  target_compile_definitions(dsaport PRIVATE ${DSAPORT_DEFINITIONS})
  target_compile_options(dsaport PRIVATE ${DSAPORT_FLAGS})
  target_link_libraries(dsaport PUBLIC kernel_host)
  set_target_properties(dsaport PROPERTIES C_COMPILER_LAUNCHER "")
endmacro()
