#ifndef _LINUX_ATOMIC_H
#define _LINUX_ATOMIC_H

#include <linux/types.h>
#include <asm/barrier.h>

#define ATOMIC_INIT(i)	{ (i) }

/* Host: functions, so that each is a preemption point and the memory model sees it (host/smp.c). */
int atomic_read(const atomic_t *v);
void atomic_set(atomic_t *v, int i);
void atomic_inc(atomic_t *v);
/* Fully ordered, as the kernel's value-returning atomics are. */
bool atomic_dec_and_test(atomic_t *v);
int atomic_cmpxchg(atomic_t *v, int old, int new_value);

#endif
