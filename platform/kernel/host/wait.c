/*
 * Wait queues. A sleeper in wait_event lets the rest of the system go on: what would happen later anyway
 * (a packet driver completing the packets it holds, ...) happens now, each registered with
 * kh_later_register. A sleeper that nothing is left to wake would sleep forever: a fault.
 */
#include <stdlib.h>

#include <linux/jiffies.h>
#include <linux/wait.h>

#include "kh.h"
#include "kh_internal.h"

static struct kh_later *laters;
/* timed sleeps in a row in which nothing happened: a sleeper that keeps waiting in steps for nothing */
static unsigned int idle_steps;
#define MAX_IDLE_STEPS 1000

void kh_later_register(struct kh_later *later)
{
	later->next = laters;
	laters = later;
}

void init_waitqueue_head(wait_queue_head_t *wq_head)
{
	wq_head->wakeups = 0;
}

void wake_up(wait_queue_head_t *wq_head)
{
	wq_head->wakeups++;
}

void kh_wait_event_begin(void)
{
	kh_might_sleep("wait_event");
}

bool kh_wait_event_sleep(wait_queue_head_t *wq_head)
{
	unsigned int wakeups = wq_head->wakeups;
	struct kh_later *later;
	bool ran = false;

	for (later = laters; later; later = later->next)
		ran |= later->run();
	if (ran || wq_head->wakeups != wakeups)
		return true;
	kh_fault("wait_event: sleeps forever, nothing is left to wake it");
	return false;
}

long kh_wait_event_sleep_timeout(wait_queue_head_t *wq_head, long timeout)
{
	unsigned int wakeups = wq_head->wakeups;
	struct kh_later *later;
	bool ran = false;

	for (later = laters; later; later = later->next)
		ran |= later->run();
	if (ran || wq_head->wakeups != wakeups) {
		idle_steps = 0;
		return timeout;
	}
	/* a real kernel would wait on for ever, one step after another */
	if (++idle_steps == MAX_IDLE_STEPS) {
		kh_fault("wait_event_timeout: waits in steps for ever, nothing is left to wake it");
		abort();
	}
	jiffies += (unsigned long)timeout;
	return 0;
}

static void wait_reset(void)
{
	idle_steps = 0;
}

KH_PART(wait, wait_reset, NULL)
