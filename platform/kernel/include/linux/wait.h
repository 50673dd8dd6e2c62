/* Wait queues: wait_event sleeps until its condition holds; wake_up has the sleepers check it again. */
#ifndef _LINUX_WAIT_H
#define _LINUX_WAIT_H

#include <linux/types.h>

typedef struct wait_queue_head {
	/* host: how often it was woken */
	unsigned int wakeups;
} wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name)	{ 0 }
#define DECLARE_WAIT_QUEUE_HEAD(name)	wait_queue_head_t name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

void init_waitqueue_head(wait_queue_head_t *wq_head);
void wake_up(wait_queue_head_t *wq_head);

/*
 * host: wait_event's might_sleep, and one sleep: what the rest of the system does meanwhile runs (false,
 * and a fault, when nothing is left that could wake the sleeper).
 */
void kh_wait_event_begin(void);
bool kh_wait_event_sleep(wait_queue_head_t *wq_head);

#define wait_event(wq_head, condition)					\
	do {								\
		kh_wait_event_begin();					\
		while (!(condition))					\
			if (!kh_wait_event_sleep(&(wq_head)))		\
				break;					\
	} while (0)

#endif
