/*
 * A small C test harness for the dsaport host tests: cases named by KT_CASE, expectations that report
 * file and line and go on, a fresh host kernel before every case. `<test> <case>` runs one case, no
 * argument runs all of them.
 */
#ifndef KT_HARNESS_H
#define KT_HARNESS_H

#include <stddef.h>

struct kt_case {
	const char *name;
	void (*run)(void);
};

#define KT_CASE(name) static void name(void)
#define KT(name) { #name, name }
#define KT_MAIN(...)								\
	int main(int argc, char **argv)						\
	{									\
		static const struct kt_case cases[] = { __VA_ARGS__ };		\
		return kt_main(argc, argv, cases, sizeof(cases) / sizeof(cases[0])); \
	}

int kt_main(int argc, char **argv, const struct kt_case *cases, size_t count);

int kt_expect_int(const char *file, int line, const char *expr, long long actual, long long expected);
int kt_expect_str(const char *file, int line, const char *expr, const char *actual, const char *expected);
int kt_expect_true(const char *file, int line, const char *expr, int value);

#define KT_EXPECT_EQ(actual, expected) \
	kt_expect_int(__FILE__, __LINE__, #actual, (long long)(actual), (long long)(expected))
#define KT_EXPECT_STREQ(actual, expected) \
	kt_expect_str(__FILE__, __LINE__, #actual, (actual), (expected))
#define KT_EXPECT_TRUE(value) kt_expect_true(__FILE__, __LINE__, #value, !!(value))
#define KT_ASSERT_EQ(actual, expected)				\
	do {							\
		if (!KT_EXPECT_EQ(actual, expected))		\
			return;					\
	} while (0)
#define KT_ASSERT_TRUE(value)					\
	do {							\
		if (!KT_EXPECT_TRUE(value))			\
			return;					\
	} while (0)

/* Context printed with the next failures, e.g. the row of a table. */
void kt_context(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
