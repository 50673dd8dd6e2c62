/*
 * kmalloc and device-managed memory, counted so that a test sees what the module leaves behind. Freed
 * memory is not given back: it stays poisoned until the next test case, so that any later use of it is
 * caught (by AddressSanitizer where the build has it) and never meets a new allocation at the same place.
 */
#include <stdlib.h>
#include <string.h>
#include <linux/slab.h>
#include <linux/device.h>
#include <linux/list.h>

#include "kh.h"
#include "kh_internal.h"

struct allocation {
	struct list_head node;
	size_t size;
	/* the device for device-managed memory, else NULL */
	struct device *dev;
	/* the caller's memory follows, aligned for any type */
	long long data[];
};

static struct list_head allocations = LIST_HEAD_INIT(allocations);
static struct list_head freed = LIST_HEAD_INIT(freed);
static size_t live;
static unsigned int fail_countdown;

void kh_fail_allocation(unsigned int nth)
{
	fail_countdown = nth;
}

static bool allocation_fails(void)
{
	if (fail_countdown == 0)
		return false;
	return --fail_countdown == 0;
}

static void *allocate(size_t size, struct device *dev, gfp_t gfp)
{
	struct allocation *a;

	if (gfp != GFP_ATOMIC)
		kh_might_sleep("a sleeping allocation");
	if (allocation_fails())
		return NULL;
	a = calloc(1, sizeof(*a) + size);
	if (!a)
		return NULL;
	a->size = size;
	a->dev = dev;
	list_add_tail(&a->node, &allocations);
	live++;
	return a->data;
}

static void release(const void *ptr)
{
	struct allocation *a;

	if (!ptr)
		return;
	a = container_of((void *)ptr, struct allocation, data);
	list_del_init(&a->node);
	live--;
	kh_workqueue_memory_freed(a->data, a->size);
	memset(a->data, 0x6b, a->size);
	POISON(a->data, a->size);
	list_add_tail(&a->node, &freed);
}

void *kmalloc(size_t size, gfp_t flags)
{
	return allocate(size, NULL, flags);
}

void *kzalloc(size_t size, gfp_t flags)
{
	return allocate(size, NULL, flags);
}

void kfree(const void *ptr)
{
	release(ptr);
}

void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp)
{
	return allocate(size, dev, gfp);
}

void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp)
{
	return allocate(size, dev, gfp);
}

void devm_kfree(struct device *dev, const void *p)
{
	release(p);
}

void kh_devres_release_all(struct device *dev)
{
	struct list_head *pos = allocations.next;

	while (pos != &allocations) {
		struct allocation *a = list_entry(pos, struct allocation, node);

		pos = pos->next;
		if (a->dev == dev)
			release(a->data);
	}
}

size_t kh_live_allocations(void)
{
	return live;
}

static void memory_reset(void)
{
	while (!list_empty(&allocations))
		release(list_entry(allocations.next, struct allocation, node)->data);
	while (!list_empty(&freed)) {
		struct allocation *a = list_entry(freed.next, struct allocation, node);

		list_del_init(&a->node);
		UNPOISON(a->data, a->size);
		free(a);
	}
	fail_countdown = 0;
}

static void memory_leaks(char *buf, size_t size)
{
	struct list_head *pos;

	for (pos = allocations.next; pos != &allocations; pos = pos->next) {
		struct allocation *a = list_entry(pos, struct allocation, node);

		kh_leak_append(buf, size, "memory: %zu bytes%s%s\n", a->size,
			       a->dev ? " managed by " : "", a->dev ? dev_name(a->dev) : "");
	}
}

KH_PART(memory, memory_reset, memory_leaks)
