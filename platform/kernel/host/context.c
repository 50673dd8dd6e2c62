/*
 * Execution contexts. The harness enters softirq context while it delivers a frame, hardirq context and
 * BH-disabled sections where the kernel has them (the transmit path), and spinlocks make their holder
 * atomic; might_sleep() in every sleeping primitive and SDK call records a sleep in any of them as a fault
 * of the module. Every might_sleep() is also a preemption point, and so is every place where an SMP
 * machine lets another processor in although nothing sleeps: after a lock is released, around each atomic
 * operation, right after a clock or notifier is registered, where the module calls phylink through the DSA
 * core (kh_preempt_point). A test may run another context's work there (kh_interleave), which is how
 * concurrent paths are interleaved deterministically; what each side then sees of the other's stores is
 * the memory model's (smp.c). That work runs to its end unless it needs a mutex the interrupted context
 * holds: then it is undone and runs again, whole, when that mutex is released, as a waiter would. While it
 * waits, the interrupted context must not wait for it: taking a mutex it holds, or waiting for the work,
 * the clock worker or the callback it runs inside (kh_running_enter, kh_wait_for), would hang a real
 * kernel. The other way round is what a real processor does: the work runs on a thread of its own, and
 * waiting for what the interrupted context runs inside suspends it until the interrupted context has left
 * that.
 */
#include <pthread.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <linux/mutex.h>
#include <linux/preempt.h>

#include "kh.h"
#include "kh_internal.h"

#define MAX_FAULTS 16
#define MAX_OTHER_LOCKS 8

static int hardirq_depth;
static int softirq_depth;
static int bh_disabled_depth;
static int atomic_depth;
/* local_irq_save, as spin_lock_irqsave does it */
static int irqs_off_depth;
static char faults[MAX_FAULTS][160];
static size_t fault_count;

static kh_other_fn other_fn;
static void *other_arg;
/* the point (1 = the next) at which it runs; 0: at every point */
static unsigned int other_at;
static unsigned int points_passed;
static unsigned int other_runs;
static bool in_other;
static jmp_buf other_blocked;
static struct mutex *other_locks[MAX_OTHER_LOCKS];
static size_t other_lock_count;
static struct {
	void (*fn)(void *arg);
	void *arg;
} undo[4];
static size_t undo_count;
/* the work waiting for a mutex of the interrupted context */
static struct mutex *waits_for;
#define MAX_INSIDE 4
/* what the interleaved work runs inside now (a work, a clock's worker, a callback) */
static const void *inside[MAX_INSIDE];
static size_t inside_count;
/* while it waits for a mutex: what it ran inside, and the mutexes it held */
static const void *blocked_inside[MAX_INSIDE];
static size_t blocked_inside_count;
static struct mutex *blocked_locks[MAX_OTHER_LOCKS];
static size_t blocked_lock_count;
/* what the context under test runs inside now */
static const void *tested_inside[MAX_INSIDE];
static size_t tested_inside_count;

/*
 * The interleaved work runs on a thread of its own, one side at a time, so that it can wait for what the
 * context under test runs inside (a work, the clock's worker, a link callback) as a real processor would:
 * it is suspended until the context under test leaves that, then goes on.
 */
static pthread_mutex_t turn_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t turn_changed = PTHREAD_COND_INITIALIZER;
static int turn = KH_CPU_TESTED;
/* a thread left suspended when its case ended is given up: a new generation's thread runs the next work */
static unsigned long generation;
static bool other_thread_started;
/* what the suspended work waits for, NULL while none is */
static const void *other_waits_on;

struct depths {
	int hardirq, softirq, bh_disabled, atomic, irqs_off;
};
/* the interleaved work's contexts while it is suspended */
static struct depths other_depths;

bool in_irq(void)
{
	return hardirq_depth > 0;
}

/* As the kernel counts it: serving a softirq or with BH disabled. */
bool in_softirq(void)
{
	return softirq_depth > 0 || bh_disabled_depth > 0;
}

bool in_interrupt(void)
{
	return in_irq() || in_softirq();
}

bool in_atomic(void)
{
	return atomic_depth > 0 || in_interrupt();
}

int kh_irq_context(void)
{
	return hardirq_depth ? 2 : softirq_depth ? 1 : 0;
}

bool kh_hardirqs_off(void)
{
	return hardirq_depth > 0 || irqs_off_depth > 0;
}

static const char *context_name(void)
{
	if (hardirq_depth)
		return "hardirq";
	if (softirq_depth)
		return "softirq";
	if (bh_disabled_depth)
		return "BH-disabled context";
	return "atomic context";
}

void kh_hardirq_enter(void)
{
	hardirq_depth++;
}

void kh_hardirq_exit(void)
{
	if (hardirq_depth == 0)
		abort();
	hardirq_depth--;
}

void kh_bh_disable(void)
{
	bh_disabled_depth++;
}

void kh_bh_enable(void)
{
	if (bh_disabled_depth == 0)
		abort();
	bh_disabled_depth--;
}

void kh_softirq_enter(void)
{
	softirq_depth++;
}

void kh_softirq_exit(void)
{
	if (softirq_depth == 0)
		abort();
	softirq_depth--;
}

void kh_irqs_save(void)
{
	irqs_off_depth++;
}

void kh_irqs_restore(void)
{
	if (irqs_off_depth == 0)
		abort();
	irqs_off_depth--;
}

void kh_atomic_enter(void)
{
	atomic_depth++;
}

void kh_atomic_exit(void)
{
	if (atomic_depth == 0)
		abort();
	atomic_depth--;
}

/* Each fault once, however often it happens. */
void kh_fault(const char *fmt, ...)
{
	char text[sizeof(faults[0])];
	va_list args;
	size_t i;

	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	for (i = 0; i < fault_count; i++)
		if (strcmp(faults[i], text) == 0)
			return;
	fprintf(stderr, "host kernel: %s\n", text);
	if (fault_count < MAX_FAULTS)
		memcpy(faults[fault_count++], text, sizeof(text));
}

size_t kh_fault_count(void)
{
	return fault_count;
}

const char *kh_fault_at(size_t i)
{
	return i < fault_count ? faults[i] : NULL;
}

void kh_faults_clear(void)
{
	fault_count = 0;
}

static struct depths depths_get(void)
{
	struct depths d = { hardirq_depth, softirq_depth, bh_disabled_depth, atomic_depth, irqs_off_depth };

	return d;
}

static void depths_set(struct depths d)
{
	hardirq_depth = d.hardirq;
	softirq_depth = d.softirq;
	bh_disabled_depth = d.bh_disabled;
	atomic_depth = d.atomic;
	irqs_off_depth = d.irqs_off;
}

/* The calling side gives the processor to `to` and waits until it is its own (`me`, of generation gen). */
static void hand_over(int to, int me, unsigned long gen)
{
	pthread_mutex_lock(&turn_lock);
	turn = to;
	pthread_cond_broadcast(&turn_changed);
	while (turn != me || (me == KH_CPU_OTHER && gen != generation))
		pthread_cond_wait(&turn_changed, &turn_lock);
	pthread_mutex_unlock(&turn_lock);
}

/* One run of the interleaved work, on its thread. */
static void other_body(void)
{
	if (setjmp(other_blocked) == 0) {
		other_runs++;
		other_fn(other_arg);
		waits_for = NULL;
		blocked_inside_count = 0;
		blocked_lock_count = 0;
	} else {
		/* undone: the locks it took are given back; it runs again when its mutex is free */
		memcpy(blocked_inside, inside, inside_count * sizeof(inside[0]));
		blocked_inside_count = inside_count;
		memcpy(blocked_locks, other_locks, other_lock_count * sizeof(other_locks[0]));
		blocked_lock_count = other_lock_count;
		while (other_lock_count)
			other_locks[--other_lock_count]->held = 0;
		kh_lock_forget(KH_CPU_OTHER);
		while (undo_count) {
			undo_count--;
			undo[undo_count].fn(undo[undo_count].arg);
		}
		other_runs--;
	}
}

static void *other_cpu(void *arg)
{
	unsigned long gen = (unsigned long)(uintptr_t)arg;

	pthread_mutex_lock(&turn_lock);
	while (turn != KH_CPU_OTHER || gen != generation)
		pthread_cond_wait(&turn_changed, &turn_lock);
	pthread_mutex_unlock(&turn_lock);
	for (;;) {
		other_body();
		hand_over(KH_CPU_TESTED, KH_CPU_OTHER, gen);
	}
	return NULL;
}

/* The context under test has the processor back: the work ended, or waits for what this context runs. */
static void back_from_other(struct depths tested)
{
	if (other_waits_on)
		other_depths = depths_get();
	depths_set(tested);
	in_other = false;
}

static void run_other(void)
{
	static const struct depths none;
	struct depths tested = depths_get();

	in_other = true;
	kh_lock_forget(KH_CPU_OTHER);
	other_lock_count = 0;
	undo_count = 0;
	inside_count = 0;
	depths_set(none);
	if (!other_thread_started) {
		pthread_t thread;

		if (pthread_create(&thread, NULL, other_cpu, (void *)(uintptr_t)generation) != 0)
			abort();
		pthread_detach(thread);
		other_thread_started = true;
	}
	hand_over(KH_CPU_OTHER, KH_CPU_TESTED, 0);
	back_from_other(tested);
}

/* The context under test left what the suspended work waits for: the work goes on. */
static void resume_other(void)
{
	struct depths tested = depths_get();

	other_waits_on = NULL;
	depths_set(other_depths);
	in_other = true;
	hand_over(KH_CPU_OTHER, KH_CPU_TESTED, 0);
	back_from_other(tested);
}

/* A work still suspended cannot go on: its thread is given up and the fault told. */
static void give_up_suspended(void)
{
	if (!other_waits_on)
		return;
	kh_fault("interleaved work left waiting for what the context under test never left");
	other_waits_on = NULL;
	generation++;
	other_thread_started = false;
}

/*
 * What the other processor's work stored before is seen from here on. What this context stored stays in
 * its buffer until it sleeps (a context switch is a full barrier), so that the other side's work may
 * still miss it.
 */
static void point(bool sleeps)
{
	/* a spinlock held here may be what the other processor's work needs: it would spin until released */
	if (!other_fn || in_other || waits_for || other_waits_on || atomic_depth)
		return;
	points_passed++;
	kh_smp_drain(KH_CPU_OTHER);
	if (other_at == 0 || points_passed == other_at)
		run_other();
	if (sleeps)
		kh_smp_drain(KH_CPU_TESTED);
}

void kh_preempt_point(const char *what)
{
	point(false);
}

void kh_might_sleep(const char *what)
{
	if (in_atomic())
		kh_fault("BUG: sleeping function called from invalid context: %s in %s", what, context_name());
	point(true);
}

int kh_cpu(void)
{
	return in_other ? KH_CPU_OTHER : KH_CPU_TESTED;
}

bool kh_other_cpu_modelled(void)
{
	return other_fn != NULL;
}

void kh_interleave(unsigned int at, kh_other_fn fn, void *arg)
{
	give_up_suspended();
	other_fn = fn;
	other_arg = arg;
	other_at = at;
	points_passed = 0;
	other_runs = 0;
	waits_for = NULL;
	blocked_inside_count = 0;
	blocked_lock_count = 0;
	kh_smp_drain(KH_CPU_TESTED);
	kh_smp_drain(KH_CPU_OTHER);
}

unsigned int kh_interleave_runs(void)
{
	return other_runs;
}

void kh_undo_push(void (*fn)(void *arg), void *arg)
{
	if (!in_other)
		return;
	if (undo_count == ARRAY_SIZE(undo))
		abort();
	undo[undo_count].fn = fn;
	undo[undo_count].arg = arg;
	undo_count++;
}

void kh_undo_pop(void)
{
	if (in_other && undo_count)
		undo_count--;
}

void kh_mutex_taken(struct mutex *lock)
{
	lock->owner = in_other;
	if (in_other) {
		if (other_lock_count == MAX_OTHER_LOCKS)
			abort();
		other_locks[other_lock_count++] = lock;
	}
}

static bool runs_inside(const void *const *stack, size_t count, const void *what)
{
	size_t i;

	for (i = 0; i < count; i++)
		if (stack[i] == what)
			return true;
	return false;
}

void kh_running_enter(const void *what)
{
	if (!in_other) {
		if (tested_inside_count == MAX_INSIDE)
			abort();
		tested_inside[tested_inside_count++] = what;
		return;
	}
	if (inside_count == MAX_INSIDE)
		abort();
	inside[inside_count++] = what;
}

void kh_running_exit(const void *what)
{
	if (!in_other) {
		if (tested_inside_count && tested_inside[tested_inside_count - 1] == what)
			tested_inside_count--;
		if (other_waits_on == what)
			resume_other();
		return;
	}
	if (inside_count && inside[inside_count - 1] == what)
		inside_count--;
}

bool kh_wait_for(const void *what, const char *how)
{
	if (in_other) {
		unsigned long gen = generation;

		/* what the context under test runs: the work waits until it has left it */
		if (!runs_inside(tested_inside, tested_inside_count, what))
			return false;
		other_waits_on = what;
		hand_over(KH_CPU_TESTED, KH_CPU_OTHER, gen);
		return false;
	}
	if (other_waits_on && runs_inside(inside, inside_count, what)) {
		kh_fault("deadlock: %s waits for what waits for the work its caller runs", how);
		return true;
	}
	if (!waits_for)
		return false;
	if (runs_inside(blocked_inside, blocked_inside_count, what)) {
		kh_fault("deadlock: %s waits for what waits for %s, which its caller holds", how,
			 waits_for->name ? waits_for->name : "a mutex");
		return true;
	}
	return false;
}

/* The interrupted context takes a mutex: one that the waiting work holds is a deadlock. */
void kh_mutex_wanted(struct mutex *lock)
{
	size_t i;

	if (!in_other && other_waits_on && lock->held && lock->owner) {
		kh_fault("deadlock: mutex_lock of %s, held by what waits for the work its caller runs",
			 lock->name ? lock->name : "a mutex");
		abort();
	}
	if (in_other || !waits_for)
		return;
	for (i = 0; i < blocked_lock_count; i++)
		if (blocked_locks[i] == lock)
			kh_fault("deadlock: mutex_lock of %s, held by what waits for %s, which its caller holds",
				 lock->name ? lock->name : "a mutex", waits_for->name ? waits_for->name : "a mutex");
}

/* The interleaved work needs a mutex the interrupted context holds: it waits. */
void kh_mutex_contended(struct mutex *lock)
{
	if (!in_other || lock->owner)
		return;
	waits_for = lock;
	longjmp(other_blocked, 1);
}

void kh_mutex_released(struct mutex *lock)
{
	size_t i;

	if (in_other) {
		for (i = 0; i < other_lock_count; i++)
			if (other_locks[i] == lock)
				other_locks[i] = other_locks[--other_lock_count];
		return;
	}
	if (waits_for == lock) {
		waits_for = NULL;
		run_other();
	}
	kh_preempt_point(lock->name ? lock->name : "mutex_unlock");
}

static void context_reset(void)
{
	give_up_suspended();
	tested_inside_count = 0;
	hardirq_depth = 0;
	softirq_depth = 0;
	bh_disabled_depth = 0;
	atomic_depth = 0;
	irqs_off_depth = 0;
	fault_count = 0;
	other_fn = NULL;
	other_runs = 0;
	points_passed = 0;
	in_other = false;
	waits_for = NULL;
	undo_count = 0;
	other_lock_count = 0;
	inside_count = 0;
	blocked_inside_count = 0;
	blocked_lock_count = 0;
}

static void context_leaks(char *buf, size_t size)
{
	size_t i;

	for (i = 0; i < fault_count; i++)
		kh_leak_append(buf, size, "fault: %s\n", faults[i]);
	if (other_waits_on)
		kh_leak_append(buf, size, "context: interleaved work waits for what the context under test runs\n");
	if (hardirq_depth || softirq_depth || bh_disabled_depth || atomic_depth)
		kh_leak_append(buf, size, "context: left in hardirq %d, softirq %d, BH disabled %d, atomic %d\n",
			       hardirq_depth, softirq_depth, bh_disabled_depth, atomic_depth);
}

KH_PART(context, context_reset, context_leaks)
