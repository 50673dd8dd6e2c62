#ifndef _LINUX_SPINLOCK_H
#define _LINUX_SPINLOCK_H

#include <linux/types.h>
#include <linux/lockdep.h>

typedef struct spinlock {
	int held;
	/* host: the last holder's stores, which the next holder sees (host/smp.c) */
	unsigned long handoff_seq;
	int handoff_cpu;
	/* host: the lock's class for the lock order; a static lock is its own class */
	const char *name;
	const struct lock_class_key *key;
} spinlock_t;

#define __SPIN_LOCK_UNLOCKED(lockname)	{ 0, 0, 0, #lockname, NULL }
#define DEFINE_SPINLOCK(x)		spinlock_t x = __SPIN_LOCK_UNLOCKED(x)

void __spin_lock_init(spinlock_t *lock, const char *name, struct lock_class_key *key);
#define spin_lock_init(lock)						\
	do {								\
		static struct lock_class_key __key;			\
									\
		__spin_lock_init((lock), #lock, &__key);		\
	} while (0)
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);
unsigned long _spin_lock_irqsave(spinlock_t *lock);
void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
int spin_is_locked(spinlock_t *lock);

#define spin_lock_irqsave(lock, flags)	((flags) = _spin_lock_irqsave(lock))

#endif
