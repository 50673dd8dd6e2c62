/* Between the parts of the host kernel. */
#ifndef KH_INTERNAL_H
#define KH_INTERNAL_H

#include <linux/device.h>

/* Freed memory is poisoned, where the build has AddressSanitizer: any later use of it is caught. */
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POISON(p, n)	ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n)	ASAN_UNPOISON_MEMORY_REGION(p, n)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define POISON(p, n)	ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n)	ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef POISON
#define POISON(p, n)	((void)(p), (void)(n))
#define UNPOISON(p, n)	((void)(p), (void)(n))
#endif

/* Frees the device-managed memory of dev, as the driver core does at unbind and after a failed probe. */
void kh_devres_release_all(struct device *dev);

/* Pending works inside memory about to be freed: forgotten, and reported as a leak. */
void kh_workqueue_memory_freed(const void *start, size_t size);

/* An interface of the host kernel, with its lower-device list ready. */
struct net_device *kh_netdev_alloc(const char *name);
void kh_netdev_free(struct net_device *dev);
/* Whether dev was freed in this test case (its memory is kept, poisoned, until the next). */
bool kh_netdev_freed(const struct net_device *dev);

/*
 * Receive handlers as RCU readers: a frame kept by the switch driver (kh_rx_kept) means its handler may
 * still run elsewhere until a grace period (synchronize_net, or unregistering an interface) has passed.
 */
void kh_rx_kept(void);
void kh_rcu_grace(void);
bool kh_rx_handlers_may_run(void);

/* What interleaved work must give back when it is undone, pushed once it holds it. */
void kh_undo_push(void (*fn)(void *arg), void *arg);
void kh_undo_pop(void);

struct mutex;
/* A lock's state back to free, keeping its name and class. */
void kh_mutex_reset(struct mutex *lock);
/*
 * The lock order (lockdep.c): a lock of the class named by key is taken (a sleeping lock, or a spinlock,
 * whose class also notes how interrupts stand), or released, by the current processor; kh_lock_forget:
 * what the processor's work held is given back at once (it was undone).
 */
void kh_lock_acquire(const void *key, const char *name);
void kh_spin_acquire(const void *key, const char *name);
void kh_lock_release(const void *key);
void kh_lock_forget(int cpu);
/* 0 in a task, 1 serving a softirq, 2 a hardirq: lock pairs are recorded within one of them only. */
int kh_irq_context(void);
/* local_irq_save and its restore; whether hardirqs are off (saved, or serving one). */
void kh_irqs_save(void);
void kh_irqs_restore(void);
bool kh_hardirqs_off(void);
/* RTNL is about to be released (dsa.c notes what the RTNL paths answer). */
void kh_rtnl_releasing(void);
/* Spinlock sections are atomic. */
void kh_atomic_enter(void);
void kh_atomic_exit(void);
/* Mutex bookkeeping of the interleaving (context.c). */
void kh_mutex_taken(struct mutex *lock);
void kh_mutex_contended(struct mutex *lock);
void kh_mutex_released(struct mutex *lock);
void kh_mutex_wanted(struct mutex *lock);
/*
 * What interleaved work runs inside (a work, a clock's worker, a link callback), and a wait of the
 * interrupted context for one of them: a deadlock when that work waits for a mutex the waiter holds.
 */
void kh_running_enter(const void *what);
void kh_running_exit(const void *what);
bool kh_wait_for(const void *what, const char *how);

/*
 * What the rest of the system does later on its own, run while a context sleeps in wait_event: run answers
 * whether it did anything.
 */
struct kh_later {
	bool (*run)(void);
	struct kh_later *next;
};
void kh_later_register(struct kh_later *later);
#define KH_LATER(id, run_fn)								\
	static struct kh_later kh_later_##id = { run_fn, NULL };			\
	static void __attribute__((constructor)) kh_later_##id##_register(void)		\
	{										\
		kh_later_register(&kh_later_##id);					\
	}

/*
 * The two processors of the interleaving: the context under test and the work run at its preemption points
 * (context.c); the memory model keeps a store buffer for each (smp.c).
 */
enum { KH_CPU_TESTED, KH_CPU_OTHER };
int kh_cpu(void);
/* Another processor's work is set to run: only then can a store wait in a buffer. */
bool kh_other_cpu_modelled(void);
/* The stores of a processor become visible to the other one. */
void kh_smp_drain(int cpu);
/*
 * A store to a modelled location, told before it is made with the value it replaces, and a load of one:
 * the value this processor sees (the one before the other processor's stores still in its buffer).
 */
void kh_smp_store(const void *addr, long old);
long kh_smp_load(const void *addr, long now);
/* A lock released carries the releaser's stores to the next processor that takes it. */
void kh_smp_release(unsigned long *seq, int *cpu);
void kh_smp_acquire(unsigned long seq, int cpu);

#endif
