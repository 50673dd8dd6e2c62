/* 64-bit division through these helpers only: a plain / on u64 needs libgcc's __udivdi3 on 32-bit MIPS. */
#ifndef _LINUX_MATH64_H
#define _LINUX_MATH64_H

#include <linux/types.h>

u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder);
u64 div64_u64(u64 dividend, u64 divisor);
s64 div_s64(s64 dividend, s32 divisor);

static inline u64 div_u64(u64 dividend, u32 divisor)
{
	u32 remainder;

	return div_u64_rem(dividend, divisor, &remainder);
}

#endif
