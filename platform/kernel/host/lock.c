/*
 * Locks: a lock records whether it is held and refuses misuse loudly. Taking a mutex may sleep; holding a
 * spinlock makes its holder atomic; releasing either lets another processor in, and hands what the holder
 * stored to the next holder. Every lock taken is told to the lock order (lockdep.c). RTNL is a mutex of its
 * own.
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

static const void *mutex_class(const struct mutex *lock)
{
	return lock->key ? (const void *)lock->key : (const void *)lock;
}

static const void *spin_class(const spinlock_t *lock)
{
	return lock->key ? (const void *)lock->key : (const void *)lock;
}

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	lock->name = name;
	lock->key = key;
	kh_mutex_reset(lock);
}

void kh_mutex_reset(struct mutex *lock)
{
	lock->held = 0;
	lock->owner = 0;
	lock->handoff_seq = 0;
	lock->handoff_cpu = 0;
}

void mutex_lock(struct mutex *lock)
{
	kh_might_sleep("mutex_lock");
	kh_mutex_wanted(lock);
	kh_lock_acquire(mutex_class(lock), lock->name);
	if (lock->held) {
		kh_mutex_contended(lock);
		lock_misuse("recursive mutex_lock", lock->name);
	}
	lock->held = 1;
	kh_smp_acquire(lock->handoff_seq, lock->handoff_cpu);
	kh_mutex_taken(lock);
}

void mutex_unlock(struct mutex *lock)
{
	if (!lock->held)
		lock_misuse("mutex_unlock without the lock", lock->name);
	kh_smp_release(&lock->handoff_seq, &lock->handoff_cpu);
	lock->held = 0;
	kh_lock_release(mutex_class(lock));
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

/* What the RTNL paths answer is noted as the section ends: the next one must find it so. */
void rtnl_unlock(void)
{
	kh_rtnl_releasing();
	mutex_unlock(&rtnl_mutex);
}

int rtnl_is_locked(void)
{
	return mutex_is_locked(&rtnl_mutex);
}

void kh_assert_rtnl(const char *file, int line)
{
	if (!rtnl_is_locked())
		kh_fault("RTNL: assertion failed at %s (%d)", file, line);
}

void __spin_lock_init(spinlock_t *lock, const char *name, struct lock_class_key *key)
{
	lock->name = name;
	lock->key = key;
	lock->held = 0;
	lock->handoff_seq = 0;
	lock->handoff_cpu = 0;
}

void spin_lock(spinlock_t *lock)
{
	if (lock->held)
		lock_misuse("recursive spin_lock", lock->name);
	kh_spin_acquire(spin_class(lock), lock->name);
	lock->held = 1;
	kh_atomic_enter();
	kh_smp_acquire(lock->handoff_seq, lock->handoff_cpu);
}

static void spin_release(spinlock_t *lock)
{
	if (!lock->held)
		lock_misuse("spin_unlock without the lock", lock->name);
	kh_smp_release(&lock->handoff_seq, &lock->handoff_cpu);
	lock->held = 0;
	kh_lock_release(spin_class(lock));
	kh_atomic_exit();
}

void spin_unlock(spinlock_t *lock)
{
	spin_release(lock);
	kh_preempt_point("spin_unlock");
}

/* Interrupts go off before the lock is taken: the lock order notes that no interrupt could come in. */
unsigned long _spin_lock_irqsave(spinlock_t *lock)
{
	kh_irqs_save();
	spin_lock(lock);
	return 0;
}

void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	spin_release(lock);
	kh_irqs_restore();
	kh_preempt_point("spin_unlock_irqrestore");
}

int spin_is_locked(spinlock_t *lock)
{
	return lock->held;
}

static void lock_reset(void)
{
	kh_mutex_reset(&rtnl_mutex);
}

KH_PART(lock, lock_reset, NULL)
