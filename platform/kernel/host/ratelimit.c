/*
 * Rate limits as 4.19 keeps them: at most burst passes per interval, the calls held back counted and told
 * when the next interval begins. A limit is module data: it starts afresh with every test's kernel.
 */
#include <linux/jiffies.h>
#include <linux/printk.h>
#include <linux/ratelimit.h>

#include "kh.h"

static struct ratelimit_state *known;

int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	int ret;

	if (!rs->kh_known) {
		rs->kh_known = 1;
		rs->kh_next = known;
		known = rs;
	}
	if (!rs->interval)
		return 1;
	if (!rs->begin)
		rs->begin = jiffies;
	if (time_before(rs->begin + rs->interval, jiffies)) {
		if (rs->missed) {
			printk(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
			rs->missed = 0;
		}
		rs->begin = jiffies;
		rs->printed = 0;
	}
	if (rs->burst && rs->burst > rs->printed) {
		rs->printed++;
		ret = 1;
	} else {
		rs->missed++;
		ret = 0;
	}
	return ret;
}

static void ratelimit_reset(void)
{
	struct ratelimit_state *rs;

	for (rs = known; rs; rs = rs->kh_next) {
		rs->printed = 0;
		rs->missed = 0;
		rs->begin = 0;
	}
}

KH_PART(ratelimit, ratelimit_reset, NULL)
