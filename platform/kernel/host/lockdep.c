/*
 * The lock order, as lockdep keeps it: every lock taken while another is held in the same context (a task,
 * a softirq, a hardirq) records that pair of classes for the whole test program, and taking a lock whose
 * class already leads, through the recorded pairs, to one held now is a fault at once, whether or not the
 * two paths ever meet. A class is named by its key: the static lock itself, or the site that initialised
 * it (mutex_init, spin_lock_init), so that every record's lock of one field is one class.
 */
#include <stdlib.h>
#include <string.h>

#include "kh.h"
#include "kh_internal.h"

#define MAX_CLASSES 64
#define MAX_HELD 16

static struct {
	const void *key;
	const char *name;
} classes[MAX_CLASSES];
static size_t class_count;
/* taken_under[a][b]: b was taken while a was held */
static bool taken_under[MAX_CLASSES][MAX_CLASSES];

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

/* Whether `to` is reached from `from` through the recorded pairs. */
static bool leads_to(size_t from, size_t to)
{
	bool seen[MAX_CLASSES] = { false };
	size_t stack[MAX_CLASSES], depth = 0, i;

	stack[depth++] = from;
	seen[from] = true;
	while (depth) {
		size_t c = stack[--depth];

		if (c == to)
			return true;
		for (i = 0; i < class_count; i++)
			if (taken_under[c][i] && !seen[i]) {
				seen[i] = true;
				stack[depth++] = i;
			}
	}
	return false;
}

void kh_lock_acquire(const void *key, const char *name)
{
	int cpu = kh_cpu(), irq = kh_irq_context();
	size_t cls = class_of(key, name), i;

	for (i = 0; i < held_count[cpu]; i++) {
		size_t h = held[cpu][i].cls;

		if (held[cpu][i].irq != irq || h == cls || taken_under[h][cls])
			continue;
		if (leads_to(cls, h))
			kh_fault("possible circular locking dependency: %s taken while holding %s, which is "
				 "taken while holding it elsewhere", classes[cls].name, classes[h].name);
		else
			taken_under[h][cls] = true;
	}
	if (held_count[cpu] == MAX_HELD)
		abort();
	held[cpu][held_count[cpu]].cls = cls;
	held[cpu][held_count[cpu]].irq = irq;
	held_count[cpu]++;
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
