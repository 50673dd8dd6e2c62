/*
 * Memory ordering of a weakly ordered SMP machine (MIPS), as far as the module's lock-free code depends on
 * it. Each processor of the interleaving has a store buffer: a store to a modelled location (an atomic_t,
 * the head of an skb queue) is seen by its own processor at once and by the other one only once it left
 * the buffer: at a full barrier of the storing processor (smp_mb, smp_mb__before_atomic/__after_atomic, a
 * value-returning atomic operation that succeeds), when the other processor takes a lock the storing one
 * released after the store, when the context under test sleeps (a context switch is a full barrier), or,
 * for the work run in between, at the next preemption point of the context under test. A load of a
 * modelled location in between sees the value from before the store. Memory itself always holds the
 * latest value, so every other access sees what a lock would have shown it.
 */
#include <stdlib.h>

#include <linux/atomic.h>
#include <asm/barrier.h>

#include "kh.h"
#include "kh_internal.h"

#define MAX_STORES 32

struct buffered_store {
	const void *addr;
	/* what the other processor still sees there */
	long old;
	unsigned long seq;
	int cpu;
};

static struct buffered_store stores[MAX_STORES];
static size_t store_count;
static unsigned long store_seq;

static struct buffered_store *buffered(int cpu, const void *addr)
{
	size_t i;

	for (i = 0; i < store_count; i++)
		if (stores[i].cpu == cpu && stores[i].addr == addr)
			return &stores[i];
	return NULL;
}

static void drain_upto(int cpu, unsigned long seq)
{
	size_t i = 0;

	while (i < store_count) {
		if (stores[i].cpu == cpu && stores[i].seq <= seq)
			stores[i] = stores[--store_count];
		else
			i++;
	}
}

void kh_smp_drain(int cpu)
{
	drain_upto(cpu, (unsigned long)-1);
}

void kh_smp_store(const void *addr, long old)
{
	if (!kh_other_cpu_modelled() || buffered(kh_cpu(), addr))
		return;
	if (store_count == MAX_STORES)
		abort();
	stores[store_count].addr = addr;
	stores[store_count].old = old;
	stores[store_count].seq = ++store_seq;
	stores[store_count].cpu = kh_cpu();
	store_count++;
}

long kh_smp_load(const void *addr, long now)
{
	const struct buffered_store *other = buffered(!kh_cpu(), addr);

	return other ? other->old : now;
}

void kh_smp_release(unsigned long *seq, int *cpu)
{
	*seq = store_seq;
	*cpu = kh_cpu();
}

void kh_smp_acquire(unsigned long seq, int cpu)
{
	if (cpu != kh_cpu())
		drain_upto(cpu, seq);
}

void smp_mb(void)
{
	kh_smp_drain(kh_cpu());
}

void smp_mb__before_atomic(void)
{
	smp_mb();
}

void smp_mb__after_atomic(void)
{
	smp_mb();
}

int atomic_read(const atomic_t *v)
{
	return (int)kh_smp_load(&v->counter, v->counter);
}

void atomic_set(atomic_t *v, int i)
{
	kh_preempt_point("atomic_set");
	kh_smp_store(&v->counter, v->counter);
	v->counter = i;
	kh_preempt_point("atomic_set");
}

/*
 * The write of a read-modify-write. One on a location whose store the other processor still buffers comes
 * before that store: memory keeps the buffered value, which now replaces this one.
 */
static void atomic_write(atomic_t *v, int value, bool ordered)
{
	struct buffered_store *other = buffered(!kh_cpu(), &v->counter);

	if (other) {
		other->old = value;
		return;
	}
	if (!ordered)
		kh_smp_store(&v->counter, v->counter);
	v->counter = value;
}

void atomic_inc(atomic_t *v)
{
	kh_preempt_point("atomic_inc");
	atomic_write(v, atomic_read(v) + 1, false);
	kh_preempt_point("atomic_inc");
}

bool atomic_dec_and_test(atomic_t *v)
{
	int value;

	kh_preempt_point("atomic_dec_and_test");
	smp_mb();
	value = atomic_read(v) - 1;
	atomic_write(v, value, true);
	kh_preempt_point("atomic_dec_and_test");
	return value == 0;
}

/* Fully ordered when it succeeds, unordered when it fails (as the kernel's memory model has it). */
int atomic_cmpxchg(atomic_t *v, int old, int new_value)
{
	int seen;

	kh_preempt_point("atomic_cmpxchg");
	seen = atomic_read(v);
	if (seen == old) {
		smp_mb();
		atomic_write(v, new_value, true);
	}
	kh_preempt_point("atomic_cmpxchg");
	return seen;
}

static void smp_reset(void)
{
	store_count = 0;
	store_seq = 0;
}

KH_PART(smp, smp_reset, NULL)
