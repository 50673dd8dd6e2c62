#ifndef _LINUX_BITMAP_H
#define _LINUX_BITMAP_H

#include <linux/bitops.h>

#define DECLARE_BITMAP(name, bits)	unsigned long name[BITS_TO_LONGS(bits)]

void bitmap_zero(unsigned long *dst, unsigned int nbits);
int bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits);
int bitmap_empty(const unsigned long *src, unsigned int nbits);
int bitmap_equal(const unsigned long *a, const unsigned long *b, unsigned int nbits);

#endif
