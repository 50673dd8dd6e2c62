/* The parts of the host kernel: reset and leak report across all of them. */
#include <stdio.h>
#include <string.h>

#include "kh.h"

static struct kh_part *parts;
static bool module_loaded;

void kh_module_set_loaded(bool loaded)
{
	module_loaded = loaded;
}

bool kh_module_loaded(void)
{
	return module_loaded;
}

void kh_part_register(struct kh_part *part)
{
	part->next = parts;
	/* Newest first: reset and the leak report visit parts in reverse order of registration. */
	parts = part;
}

void kh_reset(void)
{
	struct kh_part *part;

	module_loaded = false;
	for (part = parts; part; part = part->next)
		if (part->reset)
			part->reset();
}

void kh_leak_append(char *buf, size_t size, const char *fmt, ...)
{
	size_t used = strlen(buf);
	va_list args;

	/* A full buffer drops further text; below, vsnprintf cuts what does not fit and still
	   terminates it. */
	if (used + 1 >= size)
		return;
	va_start(args, fmt);
	vsnprintf(buf + used, size - used, fmt, args);
	va_end(args);
}

const char *kh_leaks(void)
{
	/* Shared by all calls: the next one overwrites the text returned before. */
	static char report[4096];
	struct kh_part *part;

	/* Appending finds its place with strlen, so the report must start terminated. */
	report[0] = '\0';
	for (part = parts; part; part = part->next)
		if (part->leaks)
			part->leaks(report, sizeof(report));
	return report;
}
