/* Clocks under test control, and the 64-bit division helpers. */
#include <linux/jiffies.h>
#include <linux/ktime.h>
#include <linux/math64.h>

#include "kh.h"

volatile unsigned long jiffies;
static u64 raw_ns;
static u64 real_ns;

void kh_jiffies_set(unsigned long value)
{
	jiffies = value;
}

void kh_jiffies_advance(unsigned long delta)
{
	jiffies += delta;
}

void kh_raw_ns_set(u64 ns)
{
	raw_ns = ns;
}

void kh_real_ns_set(u64 ns)
{
	real_ns = ns;
}

unsigned long msecs_to_jiffies(const unsigned int m)
{
	return ((unsigned long)m * HZ + 999) / 1000;
}

unsigned int jiffies_to_msecs(const unsigned long j)
{
	return (unsigned int)(j * (1000 / HZ));
}

ktime_t ktime_get_raw(void)
{
	return (ktime_t)raw_ns;
}

ktime_t ktime_get_real(void)
{
	return (ktime_t)real_ns;
}

u64 ktime_get_raw_ns(void)
{
	return raw_ns;
}

void ktime_get_raw_ts64(struct timespec64 *ts)
{
	ts->tv_sec = (time64_t)(raw_ns / NSEC_PER_SEC);
	ts->tv_nsec = (long)(raw_ns % NSEC_PER_SEC);
}

u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = (u32)(dividend % divisor);
	return dividend / divisor;
}

u64 div64_u64(u64 dividend, u64 divisor)
{
	return dividend / divisor;
}

s64 div_s64(s64 dividend, s32 divisor)
{
	return dividend / divisor;
}

static void time_reset(void)
{
	jiffies = 0;
	raw_ns = 0;
	real_ns = 0;
}

KH_PART(time, time_reset, NULL)
