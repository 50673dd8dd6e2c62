#ifndef _LINUX_INIT_H
#define _LINUX_INIT_H

#include <linux/compiler.h>

typedef int (*initcall_t)(void);
typedef void (*exitcall_t)(void);

/* A module's entry points are init_module and cleanup_module, as the kernel's loader calls them. */
#define module_init(initfn) \
	int init_module(void) __attribute__((alias(#initfn)))
#define module_exit(exitfn) \
	void cleanup_module(void) __attribute__((alias(#exitfn)))

int init_module(void);
void cleanup_module(void);

#endif
