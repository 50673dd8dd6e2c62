/* printk and its relatives: every line is kept for the tests, formatted as the kernel formats it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/device.h>
#include <linux/netdevice.h>

#include "kh.h"

static struct kh_log_line *lines;
static size_t line_count;
static size_t line_capacity;

/* One conversion of a printf format, handed to the C library with its own argument. */
static int format_one(char *buf, size_t size, const char *spec, size_t spec_len, va_list *args)
{
	char conv[32];
	const char *p = spec + spec_len - 1;

	if (spec_len >= sizeof(conv))
		return 0;
	memcpy(conv, spec, spec_len);
	conv[spec_len] = '\0';
	switch (*p) {
	case 'd':
	case 'i':
		if (strstr(conv, "ll"))
			return snprintf(buf, size, conv, va_arg(*args, long long));
		if (strchr(conv, 'l') || strchr(conv, 'z') || strchr(conv, 't'))
			return snprintf(buf, size, conv, va_arg(*args, long));
		return snprintf(buf, size, conv, va_arg(*args, int));
	case 'u':
	case 'x':
	case 'X':
	case 'o':
		if (strstr(conv, "ll"))
			return snprintf(buf, size, conv, va_arg(*args, unsigned long long));
		if (strchr(conv, 'l') || strchr(conv, 'z') || strchr(conv, 't'))
			return snprintf(buf, size, conv, va_arg(*args, unsigned long));
		return snprintf(buf, size, conv, va_arg(*args, unsigned int));
	case 'c':
		return snprintf(buf, size, conv, va_arg(*args, int));
	case 's': {
		const char *s = va_arg(*args, const char *);

		return snprintf(buf, size, conv, s ? s : "(null)");
	}
	default:
		return snprintf(buf, size, "%s", conv);
	}
}

static int format_pointer(char *buf, size_t size, const char **fmt, va_list *args)
{
	const u8 *bytes;

	if ((*fmt)[0] == 'M') {
		bytes = va_arg(*args, const u8 *);
		*fmt += 1;
		return snprintf(buf, size, "%02x:%02x:%02x:%02x:%02x:%02x",
				bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
	}
	if ((*fmt)[0] == 'I' && (*fmt)[1] == '4') {
		bytes = va_arg(*args, const u8 *);
		*fmt += 2;
		return snprintf(buf, size, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
	}
	return snprintf(buf, size, "%p", va_arg(*args, void *));
}

int kh_vsnprintf(char *buf, size_t size, const char *fmt, va_list args_in)
{
	va_list args;
	size_t out = 0;
	char piece[256];

	va_copy(args, args_in);
	while (*fmt) {
		int n;

		if (*fmt != '%') {
			if (out + 1 < size)
				buf[out] = *fmt;
			out++;
			fmt++;
			continue;
		}
		if (fmt[1] == '%') {
			if (out + 1 < size)
				buf[out] = '%';
			out++;
			fmt += 2;
			continue;
		}
		if (fmt[1] == 'p') {
			fmt += 2;
			n = format_pointer(piece, sizeof(piece), &fmt, &args);
		} else {
			size_t len = 1;

			while (fmt[len] && strchr("-+ #0123456789.lhzt", fmt[len]))
				len++;
			if (fmt[len])
				len++;
			n = format_one(piece, sizeof(piece), fmt, len, &args);
			fmt += len;
		}
		if (n > 0) {
			size_t i;

			for (i = 0; i < (size_t)n && i < sizeof(piece) - 1; i++) {
				if (out + 1 < size)
					buf[out] = piece[i];
				out++;
			}
		}
	}
	if (size)
		buf[out < size ? out : size - 1] = '\0';
	va_end(args);
	return (int)out;
}

void kh_log_append(char level, const char *origin, const char *fmt, va_list args)
{
	va_list measure;
	char *text;
	int n;

	va_copy(measure, args);
	n = kh_vsnprintf(NULL, 0, fmt, measure);
	va_end(measure);
	text = malloc((size_t)n + 1);
	kh_vsnprintf(text, (size_t)n + 1, fmt, args);
	if (line_count == line_capacity) {
		line_capacity = line_capacity ? 2 * line_capacity : 64;
		lines = realloc(lines, line_capacity * sizeof(*lines));
	}
	lines[line_count].level = level;
	lines[line_count].origin = strdup(origin);
	lines[line_count].text = text;
	line_count++;
}

/* The level prefix of a printk format ("\001" and a level character), or the default level. */
static char take_level(const char **fmt)
{
	char level = 'd';

	if ((*fmt)[0] == '\001' && (*fmt)[1]) {
		level = (*fmt)[1];
		*fmt += 2;
	}
	return level;
}

int printk(const char *fmt, ...)
{
	va_list args;
	char level = take_level(&fmt);

	va_start(args, fmt);
	kh_log_append(level, "", fmt, args);
	va_end(args);
	return 0;
}

#define KH_DEV_PRINTER(fn, level_char)							\
	void fn(const struct device *dev, const char *fmt, ...)				\
	{										\
		va_list args;								\
		va_start(args, fmt);							\
		kh_log_append(level_char, dev ? dev_name(dev) : "(NULL device *)",	\
			      fmt, args);						\
		va_end(args);								\
	}

KH_DEV_PRINTER(dev_emerg, '0')
KH_DEV_PRINTER(dev_crit, '2')
KH_DEV_PRINTER(dev_err, '3')
KH_DEV_PRINTER(dev_warn, '4')
KH_DEV_PRINTER(dev_notice, '5')
KH_DEV_PRINTER(_dev_info, '6')

#define KH_NETDEV_PRINTER(fn, level_char)						\
	void fn(const struct net_device *dev, const char *fmt, ...)			\
	{										\
		va_list args;								\
		va_start(args, fmt);							\
		kh_log_append(level_char, dev ? dev->name : "(NULL net_device)",	\
			      fmt, args);						\
		va_end(args);								\
	}

KH_NETDEV_PRINTER(netdev_err, '3')
KH_NETDEV_PRINTER(netdev_warn, '4')
KH_NETDEV_PRINTER(netdev_info, '6')

size_t kh_log_count(void)
{
	return line_count;
}

const struct kh_log_line *kh_log_at(size_t i)
{
	return i < line_count ? &lines[i] : NULL;
}

long kh_log_find(size_t from, const char *text)
{
	size_t i;

	for (i = from; i < line_count; i++)
		if (strcmp(lines[i].text, text) == 0)
			return (long)i;
	return -1;
}

void kh_log_clear(void)
{
	size_t i;

	for (i = 0; i < line_count; i++) {
		free((void *)lines[i].origin);
		free((void *)lines[i].text);
	}
	free(lines);
	lines = NULL;
	line_count = 0;
	line_capacity = 0;
}

KH_PART(printk, kh_log_clear, NULL)
