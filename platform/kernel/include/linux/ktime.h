#ifndef _LINUX_KTIME_H
#define _LINUX_KTIME_H

#include <linux/types.h>
#include <linux/time64.h>

typedef s64 ktime_t;

/* Host: the clocks stand still until a test moves them. */
ktime_t ktime_get_raw(void);
ktime_t ktime_get_real(void);
u64 ktime_get_raw_ns(void);
void ktime_get_raw_ts64(struct timespec64 *ts);

static inline s64 ktime_to_ns(const ktime_t kt)
{
	return kt;
}

static inline ktime_t ns_to_ktime(u64 ns)
{
	return (ktime_t)ns;
}

#endif
