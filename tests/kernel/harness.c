#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kh.h"
#include "harness.h"

static int failures;
static char context[256];

void kt_context(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(context, sizeof(context), fmt, args);
	va_end(args);
}

static void report(const char *file, int line)
{
	failures++;
	fprintf(stderr, "%s:%d: failure%s%s\n", file, line, context[0] ? " in " : "", context);
}

int kt_expect_int(const char *file, int line, const char *expr, long long actual, long long expected)
{
	if (actual == expected)
		return 1;
	report(file, line);
	fprintf(stderr, "  %s\n    is %lld (0x%llx)\n    expected %lld (0x%llx)\n", expr, actual,
		(unsigned long long)actual, expected, (unsigned long long)expected);
	return 0;
}

static void print_quoted(const char *s)
{
	if (!s) {
		fputs("(null)", stderr);
		return;
	}
	fputc('"', stderr);
	for (; *s; s++) {
		if (*s == '\n')
			fputs("\\n", stderr);
		else if ((unsigned char)*s < 0x20)
			fprintf(stderr, "\\x%02x", (unsigned char)*s);
		else
			fputc(*s, stderr);
	}
	fputc('"', stderr);
}

int kt_expect_str(const char *file, int line, const char *expr, const char *actual, const char *expected)
{
	if (actual && expected && strcmp(actual, expected) == 0)
		return 1;
	if (!actual && !expected)
		return 1;
	report(file, line);
	fprintf(stderr, "  %s\n    is ", expr);
	print_quoted(actual);
	fputs("\n    expected ", stderr);
	print_quoted(expected);
	fputc('\n', stderr);
	return 0;
}

int kt_expect_true(const char *file, int line, const char *expr, int value)
{
	if (value)
		return 1;
	report(file, line);
	fprintf(stderr, "  %s is false\n", expr);
	return 0;
}

static void dump_log(void)
{
	size_t i;

	fputs("kernel log:\n", stderr);
	for (i = 0; i < kh_log_count(); i++) {
		const struct kh_log_line *l = kh_log_at(i);

		fprintf(stderr, "  <%c> [%s] ", l->level, l->origin);
		print_quoted(l->text);
		fputc('\n', stderr);
	}
}

static int run_case(const struct kt_case *c)
{
	int before = failures;
	size_t i;

	context[0] = '\0';
	kh_reset();
	fprintf(stderr, "[ RUN  ] %s\n", c->name);
	c->run();
	/* what a real kernel would have warned about or crashed on fails the case */
	for (i = 0; i < kh_fault_count(); i++) {
		report(__FILE__, __LINE__);
		fprintf(stderr, "  %s\n", kh_fault_at(i));
	}
	if (failures != before) {
		dump_log();
		fprintf(stderr, "[ FAIL ] %s\n", c->name);
		return 1;
	}
	fprintf(stderr, "[  OK  ] %s\n", c->name);
	return 0;
}

int kt_main(int argc, char **argv, const struct kt_case *cases, size_t count)
{
	size_t i;
	int failed = 0, ran = 0;

	for (i = 0; i < count; i++) {
		if (argc > 1 && strcmp(argv[1], cases[i].name) != 0)
			continue;
		failed += run_case(&cases[i]);
		ran++;
	}
	if (ran == 0) {
		fprintf(stderr, "no case named %s\n", argc > 1 ? argv[1] : "(none)");
		return 1;
	}
	kh_reset();
	return failed ? 1 : 0;
}
