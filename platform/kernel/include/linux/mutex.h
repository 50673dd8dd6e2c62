#ifndef _LINUX_MUTEX_H
#define _LINUX_MUTEX_H

#include <linux/types.h>

/* The host stand-in keeps the holder count so that tests can see which calls ran under the lock. */
struct mutex {
	int held;
	const char *name;
	/* host: which context holds it (0 the test's own, 1 one the test runs in between) */
	int owner;
	/* host: the last holder's stores, which the next holder sees (host/smp.c) */
	unsigned long handoff_seq;
	int handoff_cpu;
};

#define __MUTEX_INITIALIZER(lockname)	{ 0, #lockname }
#define DEFINE_MUTEX(mutexname)		struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)

void mutex_init(struct mutex *lock);
void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int mutex_is_locked(struct mutex *lock);

#endif
