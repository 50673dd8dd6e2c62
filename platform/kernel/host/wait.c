/*
 * Wait queues. A sleeper in wait_event lets the rest of the system go on: what would happen later anyway
 * (a packet driver completing the packets it holds, ...) happens now, each registered with
 * kh_later_register. A sleeper that nothing is left to wake would sleep forever: a fault.
 */
#include <linux/wait.h>

#include "kh.h"
#include "kh_internal.h"

static struct kh_later *laters;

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
