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

/*
 * host: one sleep of at most timeout jiffies: what the rest of the system does meanwhile runs; when nothing
 * does and nothing wakes the sleeper, the time passes (jiffies move on) and 0 is answered, else the time
 * left.
 */
long kh_wait_event_sleep_timeout(wait_queue_head_t *wq_head, long timeout);

/* As 4.19's: 0 when the time ran out with the condition false, else the time left (at least 1). */
#define wait_event_timeout(wq_head, condition, timeout)				\
	({									\
		long __ret = (timeout);						\
										\
		kh_wait_event_begin();						\
		for (;;) {							\
			if (condition) {					\
				if (!__ret)					\
					__ret = 1;				\
				break;						\
			}							\
			if (!__ret)						\
				break;						\
			__ret = kh_wait_event_sleep_timeout(&(wq_head), __ret);	\
		}								\
		__ret;								\
	})

#endif
