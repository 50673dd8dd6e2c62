/*
 * Locks: a lock records whether it is held and refuses misuse loudly. Taking a mutex may sleep; holding a
 * spinlock makes its holder atomic. RTNL is a mutex of its own.
 */
#include <stdio.h>
#include <stdlib.h>

#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/rtnetlink.h>

#include "kh.h"
#include "kh_internal.h"

static DEFINE_MUTEX(rtnl_mutex);

static void lock_misuse(const char *what, const char *name)
{
	fprintf(stderr, "host kernel: %s of %s\n", what, name ? name : "a lock");
	abort();
}

void mutex_init(struct mutex *lock)
{
	lock->held = 0;
	lock->owner = 0;
}

void mutex_lock(struct mutex *lock)
{
	kh_might_sleep("mutex_lock");
	kh_mutex_wanted(lock);
	if (lock->held) {
		kh_mutex_contended(lock);
		lock_misuse("recursive mutex_lock", lock->name);
	}
	lock->held = 1;
	kh_mutex_taken(lock);
}

void mutex_unlock(struct mutex *lock)
{
	if (!lock->held)
		lock_misuse("mutex_unlock without the lock", lock->name);
	lock->held = 0;
	kh_mutex_released(lock);
}

int mutex_is_locked(struct mutex *lock)
{
	return lock->held;
}

void rtnl_lock(void)
{
	mutex_lock(&rtnl_mutex);
}

void rtnl_unlock(void)
{
	mutex_unlock(&rtnl_mutex);
}

int rtnl_is_locked(void)
{
	return mutex_is_locked(&rtnl_mutex);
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
	kh_atomic_enter();
}

void spin_unlock(spinlock_t *lock)
{
	if (!lock->held)
		lock_misuse("spin_unlock without the lock", "a spinlock");
	lock->held = 0;
	kh_atomic_exit();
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

static void lock_reset(void)
{
	mutex_init(&rtnl_mutex);
}

KH_PART(lock, lock_reset, NULL)
