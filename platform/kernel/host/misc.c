/* Library functions of the kernel that the C library lacks or names differently. */
#include <string.h>

#include <linux/module.h>
#include <linux/bitmap.h>
#include <linux/string.h>

#include "kh.h"

struct module __this_module = { "dsaport" };

size_t strlcpy(char *dest, const char *src, size_t size)
{
	size_t len = strlen(src);

	if (size) {
		size_t n = len >= size ? size - 1 : len;

		memcpy(dest, src, n);
		dest[n] = '\0';
	}
	return len;
}

void bitmap_zero(unsigned long *dst, unsigned int nbits)
{
	memset(dst, 0, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}

/* Bits from nbits up in the last word come out clear, as the kernel's do. */
int bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int i, words = nbits / BITS_PER_LONG;
	unsigned long any = 0;

	for (i = 0; i < words; i++)
		any |= (dst[i] = a[i] & b[i]);
	if (nbits % BITS_PER_LONG) {
		unsigned long mask = (1UL << (nbits % BITS_PER_LONG)) - 1;

		any |= (dst[i] = a[i] & b[i] & mask);
	}
	return any != 0;
}

int bitmap_empty(const unsigned long *src, unsigned int nbits)
{
	unsigned int i;

	for (i = 0; i < nbits; i++)
		if (test_bit(i, src))
			return 0;
	return 1;
}

int bitmap_equal(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int i;

	for (i = 0; i < nbits; i++)
		if (test_bit(i, a) != test_bit(i, b))
			return 0;
	return 1;
}
