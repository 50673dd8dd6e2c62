/* Locks: single-threaded tests, so a lock records whether it is held and refuses misuse loudly. */
#include <stdio.h>
#include <stdlib.h>

#include <linux/mutex.h>
#include <linux/spinlock.h>

#include "kh.h"

static void lock_misuse(const char *what, const char *name)
{
	fprintf(stderr, "host kernel: %s of %s\n", what, name ? name : "a lock");
	abort();
}

void mutex_init(struct mutex *lock)
{
	lock->held = 0;
}

void mutex_lock(struct mutex *lock)
{
	if (lock->held)
		lock_misuse("recursive mutex_lock", lock->name);
	lock->held = 1;
}

void mutex_unlock(struct mutex *lock)
{
	if (!lock->held)
		lock_misuse("mutex_unlock without the lock", lock->name);
	lock->held = 0;
}

int mutex_is_locked(struct mutex *lock)
{
	return lock->held;
}

void spin_lock_init(spinlock_t *lock)
{
	lock->held = 0;
}

void spin_lock(spinlock_t *lock)
{
	if (lock->held)
		lock_misuse("recursive spin_lock", "a spinlock");
	lock->held = 1;
}

void spin_unlock(spinlock_t *lock)
{
	if (!lock->held)
		lock_misuse("spin_unlock without the lock", "a spinlock");
	lock->held = 0;
}

unsigned long _spin_lock_irqsave(spinlock_t *lock)
{
	spin_lock(lock);
	return 0;
}

void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	spin_unlock(lock);
}

int spin_is_locked(spinlock_t *lock)
{
	return lock->held;
}
