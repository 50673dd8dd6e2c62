/*
 * The lock order, as lockdep keeps it: every lock taken while another is held in the same context (a task,
 * a softirq, a hardirq) records that pair of classes for the whole test program, and taking a lock whose
 * class already leads, through the recorded pairs, to one held now is a fault at once, whether or not the
 * two paths ever meet. A class is named by its key: the static lock itself, or the site that initialised
 * it (mutex_init, spin_lock_init), so that every record's lock of one field is one class.
 *
 * An interrupt is the other side of an inversion too: a spinlock's class taken in a softirq (or hardirq)
 * and, anywhere, with softirqs (interrupts) on, or leading through the pairs to one so taken, lets the
 * interrupt come in on the holder's processor and spin on what its own context holds. A sleeping lock needs
 * no such record: taken in an interrupt or under a spinlock, it is a fault of its own (might_sleep).
 */
#include <stdlib.h>
#include <string.h>

#include <linux/preempt.h>

#include "kh.h"
#include "kh_internal.h"

#define MAX_CLASSES 64
#define MAX_HELD 16

/* how a class was taken: in an interrupt's context, or where that interrupt could come in */
enum {
	USED_IN_HARDIRQ = 1 << 0,
	USED_IN_SOFTIRQ = 1 << 1,
	ENABLED_HARDIRQ = 1 << 2,
	ENABLED_SOFTIRQ = 1 << 3,
};

static const struct {
	unsigned int used_in, enabled;
	const char *context, *enabled_what;
} irq_kinds[] = {
	{ USED_IN_HARDIRQ, ENABLED_HARDIRQ, "hardirq", "interrupts" },
	{ USED_IN_SOFTIRQ, ENABLED_SOFTIRQ, "softirq", "softirqs" },
};

static struct {
	const void *key;
	const char *name;
	unsigned int usage;
} classes[MAX_CLASSES];
static size_t class_count;
/* taken_under[a][b]: b was taken while a was held */
static bool taken_under[MAX_CLASSES][MAX_CLASSES];
/* irq_told[k][a][b]: that a, taken in an interrupt of irq_kinds[k], leads to b taken with it on was told */
static bool irq_told[ARRAY_SIZE(irq_kinds)][MAX_CLASSES][MAX_CLASSES];

/* what each processor of the interleaving holds, with the context it took it in */
static struct {
	size_t cls;
	int irq;
} held[2][MAX_HELD];
static size_t held_count[2];

static size_t class_of(const void *key, const char *name)
{
	size_t i;

	for (i = 0; i < class_count; i++)
		if (classes[i].key == key)
			return i;
	if (class_count == MAX_CLASSES)
		abort();
	classes[class_count].key = key;
	classes[class_count].name = name ? name : "a lock";
	return class_count++;
}

/* The classes reached from `from` through the recorded pairs, `from` itself included. */
static void reached_from(size_t from, bool reached[MAX_CLASSES])
{
	size_t stack[MAX_CLASSES], depth = 0, i;

	memset(reached, 0, MAX_CLASSES * sizeof(reached[0]));
	stack[depth++] = from;
	reached[from] = true;
	while (depth) {
		size_t c = stack[--depth];

		for (i = 0; i < class_count; i++)
			if (taken_under[c][i] && !reached[i]) {
				reached[i] = true;
				stack[depth++] = i;
			}
	}
}

static bool leads_to(size_t from, size_t to)
{
	bool reached[MAX_CLASSES];

	reached_from(from, reached);
	return reached[to];
}

/* How the lock taken now is taken, as lockdep marks it. */
static unsigned int usage_now(void)
{
	bool hardirqs_on = !kh_hardirqs_off();

	switch (kh_irq_context()) {
	case 2:
		return USED_IN_HARDIRQ;
	case 1:
		return USED_IN_SOFTIRQ | (hardirqs_on ? ENABLED_HARDIRQ : 0);
	default:
		return (hardirqs_on ? ENABLED_HARDIRQ : 0) | (hardirqs_on && !in_softirq() ? ENABLED_SOFTIRQ : 0);
	}
}

/* That `safe`, taken in an interrupt of kind k, leads to `unsafe`, taken with that interrupt on; told once. */
static void irq_inversion_tell(size_t k, size_t safe, size_t unsafe)
{
	const char *context = irq_kinds[k].context, *enabled = irq_kinds[k].enabled_what;

	if (irq_told[k][safe][unsafe])
		return;
	irq_told[k][safe][unsafe] = true;
	if (unsafe == safe)
		kh_fault("inconsistent lock state: %s taken in %s context and elsewhere with %s on",
			 classes[safe].name, context, enabled);
	else
		kh_fault("%s-safe -> %s-unsafe lock order: %s, taken in %s context, is held while %s is taken, "
			 "which is taken elsewhere with %s on", context, context, classes[safe].name, context,
			 classes[unsafe].name, enabled);
}

/* After every new usage or pair: a class taken in an interrupt leads to none taken with it on. */
static void irq_safety_check(void)
{
	bool reached[MAX_CLASSES];
	size_t k, safe, unsafe;

	for (k = 0; k < ARRAY_SIZE(irq_kinds); k++)
		for (safe = 0; safe < class_count; safe++) {
			if (!(classes[safe].usage & irq_kinds[k].used_in))
				continue;
			reached_from(safe, reached);
			for (unsafe = 0; unsafe < class_count; unsafe++)
				if (reached[unsafe] && (classes[unsafe].usage & irq_kinds[k].enabled))
					irq_inversion_tell(k, safe, unsafe);
		}
}

static void acquire(const void *key, const char *name, unsigned int usage)
{
	int cpu = kh_cpu(), irq = kh_irq_context();
	size_t cls = class_of(key, name), i;
	bool changed = (classes[cls].usage | usage) != classes[cls].usage;

	classes[cls].usage |= usage;
	for (i = 0; i < held_count[cpu]; i++) {
		size_t h = held[cpu][i].cls;

		if (held[cpu][i].irq != irq || h == cls || taken_under[h][cls])
			continue;
		if (leads_to(cls, h)) {
			kh_fault("possible circular locking dependency: %s taken while holding %s, which is "
				 "taken while holding it elsewhere", classes[cls].name, classes[h].name);
		} else {
			taken_under[h][cls] = true;
			changed = true;
		}
	}
	if (changed)
		irq_safety_check();
	if (held_count[cpu] == MAX_HELD)
		abort();
	held[cpu][held_count[cpu]].cls = cls;
	held[cpu][held_count[cpu]].irq = irq;
	held_count[cpu]++;
}

void kh_lock_acquire(const void *key, const char *name)
{
	acquire(key, name, 0);
}

void kh_spin_acquire(const void *key, const char *name)
{
	acquire(key, name, usage_now());
}

void kh_lock_release(const void *key)
{
	int cpu = kh_cpu();
	size_t i = held_count[cpu];

	while (i--) {
		if (classes[held[cpu][i].cls].key != key)
			continue;
		memmove(&held[cpu][i], &held[cpu][i + 1], (held_count[cpu] - i - 1) * sizeof(held[cpu][0]));
		held_count[cpu]--;
		return;
	}
}

void kh_lock_forget(int cpu)
{
	held_count[cpu] = 0;
}

bool kh_lock_order_seen(const char *held_name, const char *taken_name)
{
	size_t a, b;

	for (a = 0; a < class_count; a++)
		for (b = 0; b < class_count; b++)
			if (taken_under[a][b] && strcmp(classes[a].name, held_name) == 0 &&
			    strcmp(classes[b].name, taken_name) == 0)
				return true;
	return false;
}

/* The order recorded stays for the whole program; what is held goes with each fresh kernel. */
static void lockdep_reset(void)
{
	held_count[KH_CPU_TESTED] = 0;
	held_count[KH_CPU_OTHER] = 0;
}

KH_PART(lockdep, lockdep_reset, NULL)
