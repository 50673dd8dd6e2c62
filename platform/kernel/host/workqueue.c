/* The system workqueue: delayed works wait for the test to move jiffies and run them. */
#include <stdlib.h>
#include <string.h>

#include <linux/workqueue.h>
#include <linux/jiffies.h>

#include "kh.h"
#include "kh_internal.h"

struct pending {
	struct work_struct *work;
	unsigned long due;
	work_func_t func;
	/* order of queueing, for works due at the same jiffies */
	unsigned long long seq;
};

#define MAX_PENDING 512

static struct pending pending[MAX_PENDING];
static size_t pending_count;
static unsigned long long next_seq;
static size_t freed_while_pending;

struct workqueue_struct *system_wq;

static long find_pending(const struct work_struct *work)
{
	size_t i;

	for (i = 0; i < pending_count; i++)
		if (pending[i].work == work)
			return (long)i;
	return -1;
}

static void drop_pending(size_t i)
{
	pending[i] = pending[--pending_count];
}

static bool enqueue(struct work_struct *work, unsigned long delay, bool replace)
{
	long i = find_pending(work);

	if (i >= 0) {
		if (!replace)
			return false;
		pending[i].due = jiffies + delay;
		pending[i].seq = next_seq++;
		return true;
	}
	if (pending_count == MAX_PENDING)
		abort();
	pending[pending_count].work = work;
	pending[pending_count].due = jiffies + delay;
	pending[pending_count].func = work->func;
	pending[pending_count].seq = next_seq++;
	pending_count++;
	return !replace;
}

void INIT_WORK(struct work_struct *work, work_func_t func)
{
	memset(work, 0, sizeof(*work));
	work->func = func;
}

void INIT_DELAYED_WORK(struct delayed_work *dwork, work_func_t func)
{
	memset(dwork, 0, sizeof(*dwork));
	dwork->work.func = func;
}

bool schedule_work(struct work_struct *work)
{
	return enqueue(work, 0, false);
}

bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return enqueue(&dwork->work, delay, false);
}

bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return enqueue(&dwork->work, delay, false);
}

/* Answers whether the work was pending before, as the kernel's does. */
bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return enqueue(&dwork->work, delay, true);
}

bool cancel_delayed_work(struct delayed_work *dwork)
{
	long i = find_pending(&dwork->work);

	if (i < 0)
		return false;
	drop_pending((size_t)i);
	return true;
}

bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	kh_might_sleep("cancel_delayed_work_sync");
	kh_wait_for(&dwork->work, "cancel_delayed_work_sync");
	return cancel_delayed_work(dwork);
}

bool cancel_work_sync(struct work_struct *work)
{
	long i;

	kh_might_sleep("cancel_work_sync");
	kh_wait_for(work, "cancel_work_sync");
	i = find_pending(work);
	if (i < 0)
		return false;
	drop_pending((size_t)i);
	return true;
}

/* A queued work runs now, to its end, as the worker would before flush_work returns. */
bool flush_work(struct work_struct *work)
{
	long i;
	work_func_t func;

	kh_might_sleep("flush_work");
	/* a real flush would never return */
	if (kh_wait_for(work, "flush_work"))
		return false;
	i = find_pending(work);
	if (i < 0)
		return false;
	func = pending[i].func;
	drop_pending((size_t)i);
	func(work);
	return true;
}

bool delayed_work_pending(const struct delayed_work *dwork)
{
	return find_pending(&dwork->work) >= 0;
}

/* A work undone while it waited for a mutex is queued again: it runs when the worker runs next. */
static void work_undone(void *work)
{
	enqueue(work, 0, false);
}

int kh_run_due_work(void)
{
	int ran = 0;

	for (;;) {
		size_t i, best = pending_count;
		struct work_struct *work;
		work_func_t func;

		for (i = 0; i < pending_count; i++) {
			if (time_after(pending[i].due, jiffies))
				continue;
			if (best == pending_count || time_before(pending[i].due, pending[best].due) ||
			    (pending[i].due == pending[best].due && pending[i].seq < pending[best].seq))
				best = i;
		}
		if (best == pending_count)
			return ran;
		work = pending[best].work;
		func = pending[best].func;
		drop_pending(best);
		kh_running_enter(work);
		kh_undo_push(work_undone, work);
		func(work);
		kh_undo_pop();
		kh_running_exit(work);
		/* a work that requeues itself without delay would run forever */
		if (++ran > 10000)
			abort();
	}
}

size_t kh_pending_work(void)
{
	return pending_count;
}

void kh_workqueue_memory_freed(const void *start, size_t size)
{
	size_t i = 0;

	while (i < pending_count) {
		const char *w = (const char *)pending[i].work;

		if (w >= (const char *)start && w < (const char *)start + size) {
			drop_pending(i);
			freed_while_pending++;
		} else {
			i++;
		}
	}
}

static void workqueue_reset(void)
{
	pending_count = 0;
	freed_while_pending = 0;
}

static void workqueue_leaks(char *buf, size_t size)
{
	if (pending_count)
		kh_leak_append(buf, size, "workqueue: %zu works pending\n", pending_count);
	if (freed_while_pending)
		kh_leak_append(buf, size, "workqueue: %zu works freed while pending\n", freed_while_pending);
}

KH_PART(workqueue, workqueue_reset, workqueue_leaks)
