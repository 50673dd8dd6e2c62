/*
 * The PTP clock core: registered clocks with their indexes, the clock worker scheduled by the driver and
 * run by the tests (kh_ptp_run_worker), as the core's worker thread would, the clock's operations as user
 * space calls them through the clock's device (under the posix clock's lock, which unregistration takes
 * for writing), and user copies that can fail.
 */
#include <stdlib.h>
#include <string.h>

#include <linux/err.h>
#include <linux/errno.h>
#include <linux/uaccess.h>
#include <linux/ptp_clock_kernel.h>

#include <linux/lockdep.h>

#include "kh.h"
#include "kh_internal.h"

struct ptp_clock {
	struct ptp_clock_info *info;
	int index;
	bool scheduled;
	unsigned long delay;
	unsigned int schedules;
	/* its worker was destroyed by the unregistration */
	bool defunct;
};

static struct ptp_clock *clock;
/* the posix clock's rwsem: read around every operation from user space, written at unregistration */
static struct lock_class_key clock_rwsem;
static int next_index;
static int register_error;
static int fail_user_copy;

struct ptp_clock *ptp_clock_register(struct ptp_clock_info *info, struct device *parent)
{
	kh_might_sleep("ptp_clock_register");
	if (register_error)
		return ERR_PTR(register_error);
	if (clock)
		return ERR_PTR(-EBUSY);
	clock = calloc(1, sizeof(*clock));
	clock->info = info;
	clock->index = next_index++;
	/* the clock's device exists: user space may call its operations before this returns */
	kh_preempt_point("ptp_clock_register");
	return clock;
}

/* As 4.19's: the worker is stopped and destroyed, then the clock goes; either may sleep. */
int ptp_clock_unregister(struct ptp_clock *ptp)
{
	if (ptp != clock)
		abort();
	kh_might_sleep("ptp_clock_unregister");
	/* kthread_cancel_delayed_work_sync of the worker */
	kh_wait_for(ptp, "ptp_clock_unregister");
	/* a handler still running could schedule the worker of the clock about to be freed */
	if (kh_rx_handlers_may_run())
		kh_fault("ptp_clock_unregister while a receive handler that kept a frame may still run "
			 "(no synchronize_net since)");
	clock->scheduled = false;
	clock->defunct = true;
	kh_might_sleep("posix_clock_unregister");
	kh_lock_acquire(&clock_rwsem, "&clk->rwsem");
	kh_lock_release(&clock_rwsem);
	free(clock);
	clock = NULL;
	return 0;
}

int ptp_clock_index(struct ptp_clock *ptp)
{
	return ptp->index;
}

int ptp_schedule_worker(struct ptp_clock *ptp, unsigned long delay)
{
	if (ptp != clock || ptp->defunct) {
		kh_fault("ptp_schedule_worker on a clock that was unregistered");
		return -ENODEV;
	}
	ptp->scheduled = true;
	ptp->delay = delay;
	ptp->schedules++;
	return 0;
}

/* get_posix_clock: the operation runs with the clock's rwsem held for reading. */
static struct ptp_clock_info *clock_get(void)
{
	kh_might_sleep("down_read");
	kh_lock_acquire(&clock_rwsem, "&clk->rwsem");
	return clock ? clock->info : NULL;
}

static int clock_put(int result)
{
	kh_lock_release(&clock_rwsem);
	return result;
}

int kh_ptp_gettime(struct timespec64 *ts)
{
	struct ptp_clock_info *info = clock_get();

	return clock_put(info ? info->gettime64(info, ts) : -ENODEV);
}

int kh_ptp_settime(const struct timespec64 *ts)
{
	struct ptp_clock_info *info = clock_get();

	return clock_put(info ? info->settime64(info, ts) : -ENODEV);
}

int kh_ptp_adjtime(s64 delta)
{
	struct ptp_clock_info *info = clock_get();

	return clock_put(info ? info->adjtime(info, delta) : -ENODEV);
}

int kh_ptp_adjfine(long scaled_ppm)
{
	struct ptp_clock_info *info = clock_get();

	return clock_put(info ? info->adjfine(info, scaled_ppm) : -ENODEV);
}

int kh_ptp_getcrosststamp(struct system_device_crosststamp *cts)
{
	struct ptp_clock_info *info = clock_get();

	return clock_put(info ? info->getcrosststamp(info, cts) : -ENODEV);
}

int kh_ptp_enable(struct ptp_clock_request *request, int on)
{
	struct ptp_clock_info *info = clock_get();

	return clock_put(info ? info->enable(info, request, on) : -ENODEV);
}

struct ptp_clock_info *kh_ptp_clock(void)
{
	return clock ? clock->info : NULL;
}

int kh_ptp_clock_index(void)
{
	return clock ? clock->index : -1;
}

unsigned int kh_ptp_schedules(void)
{
	return clock ? clock->schedules : 0;
}

bool kh_ptp_worker_scheduled(void)
{
	return clock && clock->scheduled;
}

/* A worker run undone while it waited for a mutex is scheduled again. */
static void worker_undone(void *ptp)
{
	if (ptp == clock)
		clock->scheduled = true;
}

int kh_ptp_run_worker(void)
{
	int runs = 0;

	while (clock && clock->scheduled) {
		long delay;

		clock->scheduled = false;
		kh_running_enter(clock);
		kh_undo_push(worker_undone, clock);
		delay = clock->info->do_aux_work(clock->info);
		kh_undo_pop();
		kh_running_exit(clock);
		runs++;
		if (delay >= 0)
			clock->scheduled = true;
		if (runs > 1000)
			abort();
	}
	return runs;
}

void kh_ptp_fail_register(int err)
{
	register_error = err;
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (fail_user_copy && --fail_user_copy == 0)
		return n;
	memcpy(to, (const void *)from, n);
	return 0;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (fail_user_copy && --fail_user_copy == 0)
		return n;
	memcpy((void *)to, from, n);
	return 0;
}

void kh_fail_user_copy(unsigned int nth)
{
	fail_user_copy = nth;
}

static void ptp_reset(void)
{
	free(clock);
	clock = NULL;
	next_index = 0;
	register_error = 0;
	fail_user_copy = 0;
}

static void ptp_leaks(char *buf, size_t size)
{
	if (clock)
		kh_leak_append(buf, size, "ptp clock: %s\n", clock->info->name);
}

KH_PART(ptp, ptp_reset, ptp_leaks)
