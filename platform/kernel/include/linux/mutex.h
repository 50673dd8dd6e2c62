#ifndef _LINUX_MUTEX_H
#define _LINUX_MUTEX_H

#include <linux/types.h>
#include <linux/lockdep.h>

/* The host stand-in keeps the holder count so that tests can see which calls ran under the lock. */
struct mutex {
	int held;
	const char *name;
	/* host: which context holds it (0 the test's own, 1 one the test runs in between) */
	int owner;
	/* host: the last holder's stores, which the next holder sees (host/smp.c) */
	unsigned long handoff_seq;
	int handoff_cpu;
	/* host: the lock's class for the lock order; a static lock is its own class */
	const struct lock_class_key *key;
};

#define __MUTEX_INITIALIZER(lockname)	{ 0, #lockname }
#define DEFINE_MUTEX(mutexname)		struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key);
#define mutex_init(mutex)						\
	do {								\
		static struct lock_class_key __key;			\
									\
		__mutex_init((mutex), #mutex, &__key);			\
	} while (0)
void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int mutex_is_locked(struct mutex *lock);

#endif
