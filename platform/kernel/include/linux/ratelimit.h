#ifndef _LINUX_RATELIMIT_H
#define _LINUX_RATELIMIT_H

#include <linux/jiffies.h>

#define DEFAULT_RATELIMIT_INTERVAL	(5 * HZ)
#define DEFAULT_RATELIMIT_BURST		10

/* At most burst messages per interval; the ones held back are counted and told when the next goes. */
struct ratelimit_state {
	int interval;
	int burst;
	int printed;
	int missed;
	unsigned long begin;
	/* host: known to the host kernel, which resets it with the module's data */
	struct ratelimit_state *kh_next;
	int kh_known;
};

#define RATELIMIT_STATE_INIT(name, interval_init, burst_init)		\
	{ (interval_init), (burst_init), 0, 0, 0, NULL, 0 }
#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init)	\
	struct ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

int ___ratelimit(struct ratelimit_state *rs, const char *func);
#define __ratelimit(state) ___ratelimit(state, __func__)

#endif
