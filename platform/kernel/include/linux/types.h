/* Kernel types: the fixed-width and byte-order types come from the system's UAPI header. */
#ifndef _KERNEL_LINUX_TYPES_H
#define _KERNEL_LINUX_TYPES_H

#include_next <linux/types.h>
#include <stddef.h>
#include <linux/compiler.h>

typedef __u8 u8;
typedef __s8 s8;
typedef __u16 u16;
typedef __s16 s16;
typedef __u32 u32;
typedef __s32 s32;
typedef __u64 u64;
typedef __s64 s64;

typedef _Bool bool;
enum { false = 0, true = 1 };

typedef unsigned int gfp_t;

typedef struct {
	int counter;
} atomic_t;

struct list_head {
	struct list_head *next, *prev;
};

struct hlist_node {
	struct hlist_node *next, **pprev;
};

#endif
